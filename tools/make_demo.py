#!/usr/bin/env python3
"""Synthesizes the demo clip: about 4 seconds of 44.1 kHz 16-bit stereo with
a chord progression, percussive attacks (a kick-like thump and noise hits) and
a little stereo movement, so that block switching, joint stereo and the bit
reservoir all have something to do.

Usage: make_demo.py [output.wav]   (default: demo/demo.wav beside this tool)
"""
import math
import os
import random
import struct
import sys
import wave

RATE = 44100
SECONDS = 4.0
PEAK = 0.8
CHORDS = [  # frequencies in Hz, one chord per beat pair
    (261.63, 329.63, 392.00),   # C major
    (220.00, 261.63, 329.63),   # A minor
    (174.61, 220.00, 261.63),   # F major
    (196.00, 246.94, 293.66),   # G major
]
BEAT = 0.5  # seconds


def chord_sample(t, chord, since_change):
    """Sum of slightly detuned partials with a soft attack and decay."""
    envelope = min(1.0, since_change / 0.02) * math.exp(-1.5 * since_change)
    left = right = 0.0
    for i, f in enumerate(chord):
        for harmonic, weight in ((1, 1.0), (2, 0.35), (3, 0.15)):
            phase = 2.0 * math.pi * f * harmonic * t
            tone = weight * math.sin(phase)
            pan = 0.3 + 0.2 * i
            left += tone * (1.0 - pan)
            right += tone * pan
    return 0.12 * envelope * left, 0.12 * envelope * right


def kick_sample(since_beat):
    """A falling sine with a fast decay."""
    if since_beat > 0.25:
        return 0.0
    freq = 50.0 + 90.0 * math.exp(-since_beat * 30.0)
    return 0.6 * math.exp(-since_beat * 18.0) * math.sin(2.0 * math.pi * freq * since_beat)


def snare_sample(since_beat, noise):
    """Noise burst on the off-beats: a sharp attack for the short blocks."""
    if since_beat > 0.15:
        return 0.0
    return 0.35 * math.exp(-since_beat * 35.0) * noise


def synthesize():
    rng = random.Random(20240521)
    frames = bytearray()
    total = int(RATE * SECONDS)
    for n in range(total):
        t = n / RATE
        beat_index = int(t / BEAT)
        since_beat = t - beat_index * BEAT
        chord = CHORDS[(beat_index // 2) % len(CHORDS)]
        since_change = t - (beat_index // 2) * 2 * BEAT
        left, right = chord_sample(t, chord, since_change)
        kick = kick_sample(since_beat) if beat_index % 2 == 0 else 0.0
        noise = rng.uniform(-1.0, 1.0)
        snare = snare_sample(since_beat, noise) if beat_index % 2 == 1 else 0.0
        left += kick + 0.8 * snare
        right += kick + snare
        fade = min(1.0, (total - n) / (0.05 * RATE))
        for value in (left, right):
            value = max(-1.0, min(1.0, value * PEAK * fade))
            frames += struct.pack("<h", int(round(value * 32767)))
    return bytes(frames)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "demo", "demo.wav")
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(synthesize())
    print("wrote", os.path.normpath(path))


if __name__ == "__main__":
    main()
