/* An ALSA output device for the Windows tests under Wine: it takes only
 * 44100 Hz, 16-bit little-endian stereo, so Wine's sound server mixes
 * DirectSound in the game's own format and passes its samples through
 * unchanged, and it plays them at the pace of the clock (a device that
 * consumed at once would make Wine run ahead and insert silence), while
 * appending every sample written to it to a file. It never underruns: when
 * no data is left its clock waits. Built by scripts/test-windows:
 *
 *   pcm_type.kvrecorder { lib "/path/libasound_module_pcm_kvrecorder.so" }
 *   pcm.!default { type kvrecorder file "/path/recording.raw" }
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define RATE 44100

struct recorder {
    snd_pcm_ioplug_t io;
    FILE *file;
    int pipe_fds[2];
    uint64_t written;     /* frames written since prepare */
    uint64_t played;      /* frames played since prepare, at most written */
    uint64_t start_played;
    struct timespec start;
    int running;
};

static uint64_t frames_since(const struct timespec *t0)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns = (int64_t)(now.tv_sec - t0->tv_sec) * 1000000000 + (now.tv_nsec - t0->tv_nsec);
    return ns <= 0 ? 0 : (uint64_t)ns * RATE / 1000000000;
}

static int recorder_start(snd_pcm_ioplug_t *io)
{
    struct recorder *r = io->private_data;
    clock_gettime(CLOCK_MONOTONIC, &r->start);
    r->start_played = r->played;
    r->running = 1;
    return 0;
}

static int recorder_stop(snd_pcm_ioplug_t *io)
{
    struct recorder *r = io->private_data;
    r->running = 0;
    return 0;
}

/* The play position in the buffer. It moves with the clock, never past the
 * data written, and by less than a whole buffer per call (so the plugin
 * layer, which sees positions modulo the buffer, never loses a lap). */
static snd_pcm_sframes_t recorder_pointer(snd_pcm_ioplug_t *io)
{
    struct recorder *r = io->private_data;
    if (r->running) {
        uint64_t played = r->start_played + frames_since(&r->start);
        if (played > r->written) {
            /* Starved: the clock waits for data. */
            played = r->written;
            r->start_played = played;
            clock_gettime(CLOCK_MONOTONIC, &r->start);
        }
        if (played - r->played >= io->buffer_size) played = r->played + io->buffer_size - 1;
        r->played = played;
    }
    return (snd_pcm_sframes_t)(r->played % io->buffer_size);
}

static snd_pcm_sframes_t recorder_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    struct recorder *r = io->private_data;
    const char *data = (const char *)areas[0].addr + areas[0].first / 8 + offset * (areas[0].step / 8);
    if (fwrite(data, 4, size, r->file) != size) return -EIO;
    fflush(r->file);
    r->written += size;
    return (snd_pcm_sframes_t)size;
}

static int recorder_prepare(snd_pcm_ioplug_t *io)
{
    struct recorder *r = io->private_data;
    r->written = r->played = r->start_played = 0;
    r->running = 0;
    return 0;
}

static int recorder_close(snd_pcm_ioplug_t *io)
{
    struct recorder *r = io->private_data;
    fclose(r->file);
    close(r->pipe_fds[0]);
    close(r->pipe_fds[1]);
    free(r);
    return 0;
}

static const snd_pcm_ioplug_callback_t recorder_callbacks = {
    .start = recorder_start,
    .stop = recorder_stop,
    .pointer = recorder_pointer,
    .transfer = recorder_transfer,
    .prepare = recorder_prepare,
    .close = recorder_close,
};

SND_PCM_PLUGIN_DEFINE_FUNC(kvrecorder)
{
    (void)root;
    const char *path = NULL;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "file") && snd_config_get_string(n, &path) == 0) continue;
        SNDERR("kvrecorder: unknown field %s", id);
        return -EINVAL;
    }
    if (!path) {
        SNDERR("kvrecorder: no file");
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;

    struct recorder *r = calloc(1, sizeof *r);
    if (!r) return -ENOMEM;
    r->file = fopen(path, "ab");
    if (!r->file || pipe(r->pipe_fds) != 0) {
        SNDERR("kvrecorder: cannot open %s", path);
        if (r->file) fclose(r->file);
        free(r);
        return -EIO;
    }
    r->io.version = SND_PCM_IOPLUG_VERSION;
    r->io.name = "Kolvane test recorder";
    r->io.callback = &recorder_callbacks;
    r->io.private_data = r;
    r->io.poll_fd = r->pipe_fds[1]; /* always writable: the pace is the clock's */
    r->io.poll_events = POLLOUT;
    int err = snd_pcm_ioplug_create(&r->io, name, stream, mode);
    if (err < 0) {
        fclose(r->file);
        close(r->pipe_fds[0]);
        close(r->pipe_fds[1]);
        free(r);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&r->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&r->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_RATE, RATE, RATE)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 1 << 22)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
        snd_pcm_ioplug_delete(&r->io);
        return err;
    }
    *pcmp = r->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(kvrecorder);
