#!/usr/bin/python3
"""A serial GemPC PIN-pad reader on a pseudo-terminal, for the card stack of the tests.

Debian's libccid ships libccidtwin.so, the driver of Gemalto's serial readers;
a reader.conf entry "DEVICENAME /dev/pts/N:GemPCPinPad" makes pcscd load it
for a GemPC PinPad (bPINSupport 0x03: FEATURE_VERIFY_PIN_DIRECT), and OpenSC
then marks the token CKF_PROTECTED_AUTHENTICATION_PATH. This program is that
reader: it opens a pseudo-terminal, links its device at --link, and speaks
the driver's serial framing on it (SYNC 0x03, ACK 0x06, the CCID message, an
LRC byte; every answer preceded by an echo of the command). The card in it is
the emulated card of the tests (emulated_card.py --unix), which connects to
--socket and gets the APDUs as vpcd would send them (two bytes of length, then
the bytes). The driver talks T=1 at TPDU level, so the reader unwraps the
driver's T=1 blocks and wraps the card's answers.

PC_to_RDR_Secure (VERIFY on the pad) is answered as the file --control says
when the command arrives, one line "MODE [PIN] [DELAY_MS]":
  right PIN  / wrong PIN   the person types PIN on the pad: the reader puts it
                           into the VERIFY APDU and the card answers;
  cancelled                the person pressed Cancel (bError 0xEF);
  timedout                 the pad's own time ran out (bError 0xF0);
after DELAY_MS milliseconds (a person slow at the pad). Each entry adds a line
"entry MODE" to --entries; the PIN itself is never written anywhere.

  pinpad_reader.py --link PATH --socket PATH --control FILE --entries FILE

KORVANTA_PINPAD_TRACE=1 prints every command and answer (hex) on standard
output, for a person debugging the stack.
"""

import argparse
import os
import pty
import select
import socket
import sys
import time
import tty

SYNC = 0x03
ACK = 0x06
HEADER = 10
# Slot states of RDR_to_PC_SlotStatus (bmICCStatus).
ACTIVE, INACTIVE, ABSENT = 0, 1, 2
FAILED = 0x40
# The card's part of a T=1 block: IFSC 254, as the card's ATR says.
IFS = 254
# Every command and answer on standard output, for a person debugging the stack.
TRACE = os.environ.get("KORVANTA_PINPAD_TRACE") == "1"


def lrc(data):
    value = 0
    for byte in data:
        value ^= byte
    return value


def frame(message):
    body = bytes([SYNC, ACK]) + message
    return body + bytes([lrc(body)])


def answer(kind, command, data=b"", status=ACTIVE, error=0, last=0):
    """A reader-to-PC message answering command (same slot and sequence)."""
    return (bytes([kind]) + len(data).to_bytes(4, "little") + bytes([command[5], command[6], status, error, last]) +
            data)


class CardLink:
    """The card in the reader: one connection at a time on a Unix socket."""

    def __init__(self, path):
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(1)
        self.sock = None
        self.powered = False

    def accept(self):
        sock, _ = self.server.accept()
        if self.sock:
            self.sock.close()
        self.sock = sock
        self.powered = False

    def lost(self):
        if self.sock:
            self.sock.close()
        self.sock = None
        self.powered = False

    def send(self, payload):
        self.sock.sendall(len(payload).to_bytes(2, "big") + payload)

    def receive(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("the card went away")
            data += chunk
        return data

    def exchange(self, payload):
        self.send(payload)
        return self.receive(int.from_bytes(self.receive(2), "big"))

    def state(self):
        if not self.sock:
            return ABSENT
        return ACTIVE if self.powered else INACTIVE


class Reader:
    def __init__(self, card, control, entries):
        self.card = card
        self.control = control
        self.entries = entries
        self.protocol = 1
        self.card_ns = 0  # N(S) of the card's next I-block
        self.chain_in = b""
        self.chain_out = []
        self.last_block = b""

    # T=1 blocks as the driver sends them, and the card's answers wrapped.
    def block(self, pcb, inf):
        body = bytes([0, pcb, len(inf)]) + inf
        self.last_block = body + bytes([lrc(body)])
        return self.last_block

    def i_block(self, inf, more=False):
        pcb = (self.card_ns << 6) | (0x20 if more else 0)
        self.card_ns ^= 1
        return self.block(pcb, inf)

    def send_answer(self, response):
        chunks = [response[i:i + IFS] for i in range(0, len(response), IFS)] or [b""]
        self.chain_out = chunks[1:]
        return self.i_block(chunks[0], more=bool(self.chain_out))

    def t1(self, data):
        pcb, length = data[1], data[2]
        inf = data[3:3 + length]
        if pcb & 0x80 == 0:  # I-block
            self.chain_in += inf
            if pcb & 0x20:  # more to come: acknowledge with the next N(R)
                return self.block(0x80 | ((((pcb >> 6) & 1) ^ 1) << 4), b"")
            apdu, self.chain_in = self.chain_in, b""
            return self.send_answer(self.card.exchange(apdu))
        if pcb & 0xC0 == 0x80:  # R-block: the next part of a chained answer, or the last block again
            if self.chain_out:
                chunk = self.chain_out.pop(0)
                return self.i_block(chunk, more=bool(self.chain_out))
            return self.last_block
        # S-blocks: IFS, RESYNCH, ABORT and WTX requests get their responses.
        if pcb == 0xC0:
            self.card_ns = 0
        return self.block(pcb | 0x20, inf)

    def mode(self):
        try:
            with open(self.control) as f:
                words = f.read().split()
        except OSError:
            words = []
        mode = words[0] if words else "right"
        pin = words[1] if len(words) > 1 else ""
        delay = int(words[2]) if len(words) > 2 else 0
        return mode, pin, delay

    def secure(self, command):
        if command[10] != 0:  # only PIN verification
            return answer(0x80, command, status=FAILED | self.card.state(), error=0x0A)
        fmt, block_string = command[12], command[13]
        apdu = command[25:]
        mode, pin, delay = self.mode()
        print("pad asked", flush=True)
        if delay:
            time.sleep(delay / 1000)
        with open(self.entries, "a") as log:
            log.write("entry %s\n" % mode)
        if mode == "cancelled":
            return answer(0x80, command, status=FAILED, error=0xEF)
        if mode == "timedout":
            return answer(0x80, command, status=FAILED, error=0xF0)
        # The PIN as the pad puts it into the APDU's data: at the position and
        # in the form that bmFormatString gives (ASCII, BCD or one digit a byte).
        lc = apdu[4] if len(apdu) > 4 else 0
        data = bytearray(apdu[5:5 + lc])
        size = block_string & 0x0F
        if len(data) < size:
            data.extend(b"\xff" * (size - len(data)))
        position = (fmt >> 3) & 0x0F
        if not fmt & 0x80:
            position //= 8
        kind = fmt & 0x03
        if kind == 0x01:
            digits = pin + "F" * (len(pin) % 2)
            typed = bytes.fromhex(digits)
        elif kind == 0x02:
            typed = pin.encode("ascii")
        else:
            typed = bytes(int(c) for c in pin)
        end = position + len(typed)
        if len(data) < end:
            data.extend(b"\xff" * (end - len(data)))
        data[position:end] = typed
        response = self.card.exchange(bytes(apdu[:4]) + bytes([len(data)]) + bytes(data))
        if self.protocol == 1:
            response = self.i_block(response)
        return answer(0x80, command, response)

    def handle(self, command):
        kind = command[0]
        data = command[HEADER:]
        if kind == 0x6B:  # Escape: the firmware's name, or a setting accepted
            return answer(0x83, command, b"GemPC PinPad (tests)" if data == b"\x02" else b"")
        if kind == 0x65:  # GetSlotStatus
            return answer(0x81, command, status=self.card.state())
        if kind == 0x62:  # IccPowerOn
            if not self.card.sock:
                return answer(0x80, command, status=FAILED | ABSENT, error=0xFE)
            self.card.send(b"\x01")
            atr = self.card.exchange(b"\x04")
            self.card.powered = True
            self.card_ns = 0
            self.chain_in, self.chain_out = b"", []
            return answer(0x80, command, atr)
        if kind == 0x63:  # IccPowerOff
            if self.card.sock:
                self.card.send(b"\x00")
            self.card.powered = False
            return answer(0x81, command, status=self.card.state())
        if kind in (0x61, 0x6C, 0x6D):  # Set/Get/ResetParameters
            if kind == 0x61:
                self.protocol = command[7]
            return answer(0x82, command, data, status=self.card.state(), last=self.protocol)
        if kind == 0x6F:  # XfrBlock: a PPS (accepted as asked), or a T=1 block
            if not self.card.powered:
                return answer(0x80, command, status=FAILED | self.card.state(), error=0xFE)
            if data[:1] == b"\xff":
                return answer(0x80, command, data)
            return answer(0x80, command, self.t1(data))
        if kind == 0x69:  # Secure
            return self.secure(command)
        return answer(0x81, command, status=FAILED | self.card.state(), error=0x00)


def main():
    parser = argparse.ArgumentParser(description="A serial GemPC PIN-pad reader on a pseudo-terminal.")
    parser.add_argument("--link", required=True, help="a symbolic link to the reader's device is made here")
    parser.add_argument("--socket", required=True, help="the card connects to this Unix socket")
    parser.add_argument("--control", required=True, help="what the pad answers: MODE [PIN] [DELAY_MS]")
    parser.add_argument("--entries", required=True, help="one line per entry on the pad")
    args = parser.parse_args()

    master, slave = pty.openpty()
    # Raw from the start: nothing the reader writes comes back to it.
    tty.setraw(slave)
    device = os.ttyname(slave)
    card = CardLink(args.socket)
    reader = Reader(card, args.control, args.entries)
    os.symlink(device, args.link)
    print("reader %s" % device, flush=True)

    pending = b""
    while True:
        watched = [master, card.server] + ([card.sock] if card.sock else [])
        ready, _, _ = select.select(watched, [], [])
        if card.server in ready:
            card.accept()
            print("card inserted", flush=True)
        if card.sock and card.sock in ready and master not in ready:
            # Between commands the card only speaks when it goes away.
            try:
                if not card.sock.recv(1, socket.MSG_PEEK):
                    card.lost()
                    print("card removed", flush=True)
            except OSError:
                card.lost()
        if master not in ready:
            continue
        try:
            pending += os.read(master, 4096)
        except OSError:
            # The driver closed the device; it opens it again when it wants.
            time.sleep(0.05)
            continue
        while True:
            start = pending.find(bytes([SYNC, ACK]))
            if start < 0:
                pending = b""
                break
            pending = pending[start:]
            if len(pending) < 2 + HEADER:
                break
            total = 2 + HEADER + int.from_bytes(pending[3:7], "little") + 1
            if len(pending) < total:
                break
            raw, pending = pending[:total], pending[total:]
            command = raw[2:-1]
            if TRACE:
                print("<- " + command.hex(), flush=True)
            # The echo. The driver reads an escape's echo into that escape's
            # own answer buffer, which is small (the message texts it loads
            # into the pad run to 175 bytes): there it gets the header alone.
            if command[0] == 0x6B and len(command) > HEADER:
                os.write(master, frame(command[:1] + bytes(4) + command[5:HEADER]))
            else:
                os.write(master, raw)
            try:
                reply = reader.handle(command)
            except (ConnectionError, OSError):
                card.lost()
                reply = answer(0x81, command, status=FAILED | ABSENT, error=0xFE)
            if TRACE:
                print("-> " + reply.hex(), flush=True)
            os.write(master, frame(reply))


if __name__ == "__main__":
    sys.exit(main())
