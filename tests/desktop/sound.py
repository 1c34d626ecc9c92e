"""Sounds for the recording tests, and what a track holds, told by frequency.

Each sound is a sine tone of its own frequency (made with sox), so a track's
content says which sounds reached it and when, whatever the level or the
resampling on the way. Pure Python: the tracks are short."""

import math
import os
import subprocess
import time
import wave

RATE = 16000
WINDOW = 320  # 20 ms: 50 Hz bins, far narrower than the gaps between the tones
HOP = 80  # 5 ms between two looks


def tone(work, name, freq, seconds):
    """A tone with short fades (no click that would spread over all frequencies)."""
    path = os.path.join(work, f'{name}.wav')
    subprocess.run(['sox', '-n', '-r', '48000', '-c', '1', '-b', '16', path, 'synth', str(seconds), 'sine', str(freq),
                    'vol', '0.5', 'fade', '0.01', str(seconds), '0.01'], check=True)
    return path


def play(path, device=None):
    """Plays the file; paplay ends once the server has played all of it."""
    cmd = ['paplay'] + ([f'--device={device}'] if device else []) + [path]
    subprocess.run(cmd, check=True)


def pactl(*args):
    return subprocess.run(['pactl', *args], check=True, capture_output=True, text=True).stdout


def recording_sources():
    """The names of the sources that some stream records from now."""
    names = {}
    for line in pactl('list', 'short', 'sources').splitlines():
        f = line.split('\t')
        names[f[0]] = f[1]
    out = []
    for line in pactl('list', 'short', 'source-outputs').splitlines():
        f = line.split('\t')
        out.append(names.get(f[1], f[1]))
    return out


def wait_recording_from(*sources):
    """Until every named source has a stream recording from it."""
    while not all(s in recording_sources() for s in sources):
        time.sleep(0.1)


def read_track(data):
    """(rate, channels, bits, samples as floats) of a WAV track's bytes."""
    import io
    with wave.open(io.BytesIO(data)) as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    if width != 2:
        return rate, channels, width * 8, []
    import array
    a = array.array('h')
    a.frombytes(frames[:len(frames) // 2 * 2])
    return rate, channels, 16, [v / 32768.0 for v in a]


def levels(samples, freqs, rate=RATE):
    """For each frequency, its amplitude in every window (Goertzel over a Hann window)."""
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / (WINDOW - 1)) for i in range(WINDOW)]
    gain = sum(hann) / 2
    coeffs = {f: 2 * math.cos(2 * math.pi * f / rate) for f in freqs}
    out = {f: [] for f in freqs}
    for start in range(0, max(0, len(samples) - WINDOW + 1), HOP):
        chunk = [samples[start + i] * hann[i] for i in range(WINDOW)]
        for f, c in coeffs.items():
            s1 = s2 = 0.0
            for x in chunk:
                s1, s2 = x + c * s1 - s2, s1
            power = s1 * s1 + s2 * s2 - c * s1 * s2
            out[f].append(math.sqrt(max(power, 0.0)) / gain)
    return out


def onset(levels_of_freq):
    """The time (s) of the first window that reaches half the frequency's peak; None when silent."""
    peak = max(levels_of_freq, default=0.0)
    if peak <= 0:
        return None
    for i, v in enumerate(levels_of_freq):
        if v >= peak / 2:
            return (i * HOP + WINDOW / 2) / RATE
    return None


def longest_run(levels_of_freq, floor):
    """The longest time (s) the frequency stays at or above floor: a tone lasts, the
    spread of a click (a track's first sample, a device switch) lasts one window."""
    best = run = 0
    for v in levels_of_freq:
        run = run + 1 if v >= floor else 0
        best = max(best, run)
    return best * HOP / RATE


def total_time(levels_of_freq, floor):
    """How long (s) the frequency is at or above floor, all windows together."""
    return sum(1 for v in levels_of_freq if v >= floor) * HOP / RATE
