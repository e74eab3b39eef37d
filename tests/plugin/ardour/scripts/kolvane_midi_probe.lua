ardour {
	["type"]    = "dsp",
	name        = "Kolvane MIDI Probe",
	category    = "Utility",
	license     = "MIT",
	author      = "Kolvane developers",
	description = [[Writes each MIDI event it receives into the audio output at the event's sample: the left channel adds (status byte + 1) / 256, the right channel adds (first data byte + 1) / 256 + (second data byte + 1) / 65536.  Lets a test read from an export which events the host delivered, and when.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, audio_in = 0, audio_out = 2 } }
end

function dsp_run (_, outs, n_samples)
	local l = outs[1]:array ()
	local r = outs[2]:array ()
	for i = 1, n_samples do
		l[i] = 0
		r[i] = 0
	end
	for _, ev in ipairs (midiin) do
		local t = ev.time -- 1-based sample in this cycle
		local d = ev.data
		l[t] = l[t] + (d[1] + 1) / 256
		r[t] = r[t] + ((d[2] or 0) + 1) / 256 + ((d[3] or 0) + 1) / 65536
	end
end
