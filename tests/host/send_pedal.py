"""Sends one sustain-pedal press on MIDI channel 3 to a JACK port, then exits.

Usage: send_pedal.py <destination port>
(jack_midiseq, which sends the notes of the LV2 check, sends notes only.)
"""
import sys
import time

import jack

client = jack.Client("quorvel-pedal")
port = client.midi_outports.register("out")
pending = []


@client.set_process_callback
def process(frames):
    port.clear_buffer()
    while pending:
        port.write_midi_event(0, pending.pop())


with client:
    client.connect(port, sys.argv[1])
    time.sleep(0.2)  # the connection stands before the pedal goes out
    pending.append(bytes([0xB2, 64, 127]))
    time.sleep(0.3)
