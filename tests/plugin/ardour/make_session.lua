-- Builds the Ardour session the test exports; run by ardour7-lua with LANG=C:
--   ardour7-lua make_session.lua EVENTS.lua SESSION_DIR NAME PLUGIN TAIL_SECONDS [preset:LABEL] [LABEL=VALUE ...]
-- EVENTS.lua is written by midi_events.py.  PLUGIN is an LV2 plugin's URI,
-- "vst3:NAME" for a VST3 plugin, or "lua:NAME" for a Lua processor.  The
-- session gets one MIDI track with the instrument, one MIDI region at sample
-- 0 holding the notes and the controllers, programs and pitch bend, and a
-- session range covering that region (the range ardour7-export renders).
-- preset:LABEL loads the instrument's preset of that label first (the
-- plugin's banks), then each LABEL=VALUE sets its control of that label.

local events_file, dir, name, uri, tail = arg[1], arg[2], arg[3], arg[4], tonumber (arg[5])
local settings = {}
local preset
for k = 6, #arg do
	local label, value = arg[k]:match ("^(.+)=([-0-9.]+)$")
	if label then
		settings[label] = tonumber (value)
	elseif arg[k]:match ("^preset:.") then
		preset = arg[k]:sub (8)
	else
		print ("make_session: expected preset:LABEL or LABEL=VALUE, not " .. arg[k])
		os.exit (1)
	end
end

local function fail (msg)
	print ("make_session: " .. msg)
	os.exit (1)
end

local ev = dofile (events_file)
local RATE = 48000

if not create_session (dir, name, RATE) then fail ("cannot create the session in " .. dir) end
if Session:nominal_sample_rate () ~= RATE then fail ("session rate is " .. Session:nominal_sample_rate ()) end

-- The events are on a grid of 1920 ticks per beat at 120 beats per minute
-- (midi_events.py): a new session's tempo must be that.
local tm = Temporal.TempoMap.read ()
local qpm = tm:tempo_at (Temporal.timepos_t (0)):quarter_notes_per_minute ()
if math.abs (qpm - 120) > 1e-9 then fail ("session tempo is " .. qpm .. " quarter notes per minute, not 120") end
if ev.ticks_per_second ~= 3840 then fail ("events are not on the 1/3840 s grid") end

-- No fades or declicks that a player would not apply.
Session:cfg ():set_use_transport_fades (false)
Session:cfg ():set_use_monitor_fades (false)

-- URI "lua:NAME" puts the Lua processor NAME in place of an LV2 plugin (the
-- MIDI probe, which shows in the export which events arrived when).
local lua_name = uri:match ("^lua:(.+)$")
local vst3_name = uri:match ("^vst3:(.+)$")
local pi = ARDOUR.PluginInfo () -- none
if vst3_name then
	pi = ARDOUR.LuaAPI.new_plugin_info (vst3_name, ARDOUR.PluginType.VST3)
	if pi:isnil () then fail ("no VST3 plugin " .. vst3_name .. " in ~/.vst3's scanned plugins") end
elseif not lua_name then
	pi = ARDOUR.LuaAPI.new_plugin_info (uri, ARDOUR.PluginType.LV2)
	if pi:isnil () then fail ("no LV2 plugin " .. uri .. " on LV2_PATH") end
end

local tl = Session:new_midi_track (
	ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	false, pi, nil, nil, 1, "Synth",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
	false, -- no input connection: only the region plays
	false)
if tl:size () ~= 1 then fail ("could not create the MIDI track") end
local track = tl:front ()
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)

if lua_name then
	local lp = ARDOUR.LuaAPI.new_luaproc (Session, lua_name)
	if lp:isnil () then fail ("no Lua processor named " .. lua_name) end
	track:add_processor_by_index (lp, 0, nil, true)
	print ("make_session: Lua processor " .. lp:display_name ())
else
	local instrument = track:the_instrument ()
	if instrument:isnil () then fail ("the track has no instrument") end
	-- The plugin's output volume: its "volume" control, set to the player's
	-- default so both sides render at the same level.
	local plug = instrument:to_insert ():plugin (0)
	if preset then
		local pr = plug:preset_by_label (preset)
		if not pr or not pr.valid then fail ("the instrument has no preset " .. preset) end
		print ("make_session: loading the preset " .. preset)
		if not plug:load_preset (pr) then fail ("could not load the preset " .. preset) end
		print ("make_session: preset " .. preset .. " loaded")
	end
	local found_volume = false
	local set = 0
	local ctl = 0
	-- set_processor_param numbers every control, read-only ones too (the
	-- parts' instruments): ctl counts them all, only inputs are set.
	for j = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_control (j) and not plug:parameter_is_input (j) then
			ctl = ctl + 1
		elseif plug:parameter_is_control (j) then
			local label = plug:parameter_label (j)
			if label:lower () == "volume" then
				ARDOUR.LuaAPI.set_processor_param (instrument, ctl, 0.2)
				found_volume = true
			end
			if settings[label] then
				if not ARDOUR.LuaAPI.set_processor_param (instrument, ctl, settings[label]) then
					fail ("could not set " .. label)
				end
				print ("make_session: " .. label .. " set to " .. settings[label])
				settings[label] = nil
				set = set + 1
			end
			ctl = ctl + 1
		end
	end
	for label, _ in pairs (settings) do fail ("the instrument has no control " .. label) end
	print ("make_session: instrument " .. instrument:display_name () .. (found_volume and ", volume set to 0.2" or ", no volume control")
		.. string.format (", %d controls", ctl))
end

local i = 0
while true do
	local p = track:nth_processor (i)
	if p:isnil () then break end
	print ("make_session: processor " .. i .. ": " .. p:display_name ())
	i = i + 1
end

-- An empty MIDI region of the whole length: Lua cannot import a MIDI file,
-- but bouncing the (empty) track gives a region whose model takes notes.
local length = math.floor ((ev.length / ev.ticks_per_second + tail) * RATE + 0.5)
local itt = ARDOUR.InterThreadInfo ()
local region = track:bounce_range (0, length, itt, ARDOUR.LuaAPI.nil_proc (), false, "events")
if region:isnil () then fail ("bounce_range gave no region") end

-- Adding the region inside an "insert region" operation makes Ardour set the
-- session range to it (Session::playlist_region_added matches the operation's
-- translated name, hence LANG=C).
local playlist = track:playlist ()
Session:begin_reversible_command ("insert region")
playlist:add_region (region, Temporal.timepos_t (0), 1, false)
Session:commit_reversible_command (nil)

local sr = Session:locations ():session_range_location ()
if not sr then fail ("no session range after adding the region") end
print (string.format ("make_session: session range %d .. %d samples", sr:start ():samples (), sr:_end ():samples ()))

local mr = region:to_midiregion ()
local model = mr:model ()

local function beats (tick)
	return Temporal.Beats (tick // 1920, tick % 1920)
end

local cmd = model:new_note_diff_command ("add notes")
for _, n in ipairs (ev.notes) do
	-- n = { channel, start tick, length ticks, key, velocity }
	cmd:add (ARDOUR.LuaAPI.new_noteptr (n[1], beats (n[2]), beats (n[3]), n[4], n[5]))
end
model:apply_command (Session, cmd)

-- Controllers, programs and pitch bend: the region model's control lists
-- (what Ardour makes of a MIDI file's controller events), stepped, not ramped.
local lists = {}
local placed = 0
for _, c in ipairs (ev.controls) do
	-- c = { channel, kind, number, tick, value }
	local key = c[1] .. ":" .. c[2] .. ":" .. c[3]
	local al = lists[key]
	if not al then
		local param
		if c[2] == "cc" then
			param = Evoral.Parameter (ARDOUR.AutomationType.MidiCCAutomation, c[1], c[3])
		elseif c[2] == "program" then
			param = Evoral.Parameter (ARDOUR.AutomationType.MidiPgmChangeAutomation, c[1], 0)
		else
			param = Evoral.Parameter (ARDOUR.AutomationType.MidiPitchBenderAutomation, c[1], 0)
		end
		local ac = model:automation_control (param, true)
		if ac:isnil () then fail ("no control for " .. key) end
		al = ac:alist ()
		al:set_interpolation (Evoral.InterpolationStyle.Discrete)
		lists[key] = al
	end
	al:add (Temporal.timepos_t.from_ticks (c[4]), c[5], false, false)
	placed = placed + 1
end
print (string.format ("make_session: placed %d notes, %d controller/program/bend events in %d lists",
	#ev.notes, placed, (function () local k = 0 for _ in pairs (lists) do k = k + 1 end return k end) ()))

Session:save_state ("", false, false, false, false, false)
close_session ()
print ("make_session: saved " .. dir)
