#!/usr/bin/python3
"""An emulated smart card of the MyEID type in vpcd's virtual reader.

vpcd (Debian's vsmartcard-vpcd) is a PC/SC reader driver that listens on a
TCP port for one card; this program is that card. It connects to the reader
on 127.0.0.1, answers what OpenSC's myeid driver and pkcs15-init send, and
keeps its contents (files, PINs with their retry counters, keys) in a JSON
state file, so that a card whose process ended (pulled out) holds the same
keys and counters when a new process brings it back (inserted again).

What the card answers (ISO 7816-4 unless noted):
  SELECT (A4) by file identifier, path or the applet's name;
  READ BINARY (B0), UPDATE BINARY (D6);
  CREATE FILE (E0), DELETE FILE (E4), ACTIVATE APPLET (44, MyEID);
  VERIFY (20), CHANGE REFERENCE DATA (24), RESET RETRY COUNTER (2C, the PUK),
  LOGOUT (2E, MyEID);
  GET DATA (CA 01 xx, MyEID): applet information A0, capabilities AA,
  EC public key 86;
  PUT DATA (DA 01 xx, MyEID): initialise applet E0, PIN record 01..0E;
  GENERATE KEY (46, MyEID): a P-256 key pair in the selected key file;
  MANAGE SECURITY ENVIRONMENT (22 41 B6) and
  PERFORM SECURITY OPERATION: COMPUTE DIGITAL SIGNATURE (2A 9E 9A): ECDSA.
Any other instruction is answered 6D00 (not supported), any other class
6E00. Once the applet is activated, file access and key use follow the
files' access conditions and the PIN's verified state, as on the card.

  emulated_card.py (--port PORT | --unix PATH) --state FILE [--vanish-on-sign]

--unix: the reader is the tests' PIN-pad reader (pinpad_reader.py), which
takes its card on a Unix socket, in vpcd's framing.

--vanish-on-sign: the process ends the moment a signature is asked for,
without an answer, as when the card is pulled out while it signs.
"""

import argparse
import json
import os
import socket
import sys
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils

AID = bytes.fromhex("A000000063504B43532D3135")
# Historical bytes "MyEID": what OpenSC's myeid driver recognises.
ATR_BODY = bytes.fromhex("F5 18 00 00 81 31 FE 45") + b"MyEID"
MF = "3F00"
PIN_LENGTH = 8
PIN_PAD = 0xFF

SW_OK = b"\x90\x00"
SW_WRONG_LENGTH = b"\x67\x00"
SW_SECURITY = b"\x69\x82"
SW_BLOCKED = b"\x69\x83"
SW_CONDITIONS = b"\x69\x85"
SW_WRONG_DATA = b"\x6A\x80"
SW_NOT_FOUND = b"\x6A\x82"
SW_NO_SPACE = b"\x6A\x84"
SW_REF_NOT_FOUND = b"\x6A\x88"
SW_EXISTS = b"\x6A\x89"
SW_WRONG_P1P2 = b"\x6B\x00"
SW_INS = b"\x6D\x00"
SW_CLA = b"\x6E\x00"

# The kinds of file, by the first byte of the file descriptor (tag 82).
DESC_DF = 0x38


def atr():
    body = bytes([0x3B]) + ATR_BODY
    check = 0
    for byte in body[1:]:
        check ^= byte
    return body + bytes([check])


def tlv(tag, value):
    assert len(value) < 0x80
    return bytes([tag, len(value)]) + value


def parse_tlvs(data):
    out = {}
    i = 0
    while i + 2 <= len(data):
        tag, length = data[i], data[i + 1]
        out[tag] = data[i + 2 : i + 2 + length]
        i += 2 + length
    return out


class Card:
    def __init__(self, state_path):
        self.state_path = state_path
        self.state = self.load()
        self.power_on()

    # The card's contents ------------------------------------------------

    @staticmethod
    def blank():
        return {
            "files": {MF: Card.new_file(DESC_DF, 0, b"\x00\x00\xff", MF)},
            "pins": {},
            "activated": False,
            "counter": 0,
            "serial": os.urandom(10).hex(),
        }

    @staticmethod
    def new_file(desc, size, sec, fid, name=b"", prop=b"\x00\x00"):
        return {
            "fid": fid,
            "desc": desc,
            "size": size,
            "sec": sec.hex(),
            "prop": prop.hex(),
            "name": name.hex(),
            "data": "" if desc == DESC_DF else bytes(size).hex(),
        }

    def load(self):
        try:
            with open(self.state_path) as f:
                return json.load(f)
        except FileNotFoundError:
            return self.blank()

    def save(self):
        self.state["counter"] = (self.state["counter"] + 1) & 0xFFFF
        temporary = self.state_path + ".new"
        with open(temporary, "w") as f:
            json.dump(self.state, f)
        os.replace(temporary, self.state_path)

    def power_on(self):
        self.current_df = MF
        self.current = MF
        self.verified = set()
        self.key_file = None

    # Files ----------------------------------------------------------------

    def files(self):
        return self.state["files"]

    def is_df(self, path):
        return self.files()[path]["desc"] == DESC_DF

    def parent(self, path):
        return path[:-4] if len(path) > 4 else MF

    def select(self, path):
        self.current = path
        self.current_df = path if self.is_df(path) else self.parent(path)

    def find_by_fid(self, fid):
        if fid == MF:
            return MF
        for base in (self.current_df, self.parent(self.current_df)):
            if base + fid in self.files():
                return base + fid
        if self.current_df.endswith(fid):
            return self.current_df
        return None

    def fcp(self, path):
        f = self.files()[path]
        size = f["size"] if f["desc"] != DESC_DF else 0
        body = tlv(0x80, size.to_bytes(2, "big"))
        body += tlv(0x82, bytes([f["desc"]]))
        body += tlv(0x83, bytes.fromhex(f["fid"]))
        if f["name"]:
            body += tlv(0x84, bytes.fromhex(f["name"]))
        body += tlv(0x85, bytes.fromhex(f["prop"]))
        body += tlv(0x86, bytes.fromhex(f["sec"]))
        body += tlv(0x8A, b"\x05" if self.state["activated"] else b"\x01")
        return tlv(0x62, body)

    # Access conditions: a nibble of 0 is free, F never, 1..E a PIN reference.
    def allowed(self, path, index):
        if not self.state["activated"]:
            return True
        sec = bytes.fromhex(self.files()[path]["sec"])
        nibble = (sec[index // 2] >> 4) if index % 2 == 0 else (sec[index // 2] & 0x0F)
        if nibble == 0:
            return True
        if nibble == 0x0F:
            return False
        return nibble in self.verified

    # Commands -------------------------------------------------------------

    def handle(self, apdu):
        if len(apdu) < 4:
            return SW_WRONG_LENGTH
        cla, ins, p1, p2 = apdu[0], apdu[1], apdu[2], apdu[3]
        data = b""
        le = None
        if len(apdu) == 5:
            le = apdu[4] or 256
        elif len(apdu) > 5:
            lc = apdu[4]
            data = apdu[5 : 5 + lc]
            if len(data) != lc:
                return SW_WRONG_LENGTH
            if len(apdu) == 6 + lc:
                le = apdu[5 + lc] or 256
        handler = {
            0xA4: self.cmd_select,
            0xB0: self.cmd_read_binary,
            0xD6: self.cmd_update_binary,
            0xE0: self.cmd_create_file,
            0xE4: self.cmd_delete_file,
            0x44: self.cmd_activate,
            0x20: self.cmd_verify,
            0x24: self.cmd_change_pin,
            0x2C: self.cmd_unblock_pin,
            0x2E: self.cmd_logout,
            0xCA: self.cmd_get_data,
            0xDA: self.cmd_put_data,
            0x46: self.cmd_generate_key,
            0x22: self.cmd_manage_security_environment,
            0x2A: self.cmd_security_operation,
        }.get(ins)
        if cla & 0xE0:
            return SW_CLA
        if handler is None:
            return SW_INS
        return handler(p1, p2, data, le)

    def cmd_select(self, p1, p2, data, le):
        if p1 == 0x04:
            if data != AID:
                return SW_NOT_FOUND
            self.select(MF)
            return SW_OK
        if p1 == 0x00 and len(data) == 2:
            path = self.find_by_fid(data.hex().upper())
        elif p1 == 0x00 and not data:
            path = MF
        elif p1 in (0x08, 0x09) and data and len(data) % 2 == 0:
            path = (MF if p1 == 0x08 else self.current_df) + data.hex().upper()
        elif p1 == 0x03:
            path = self.parent(self.current_df)
        else:
            return SW_WRONG_P1P2
        if path is None or path not in self.files():
            return SW_NOT_FOUND
        self.select(path)
        if p2 & 0x0C == 0x0C:
            return SW_OK
        return self.fcp(path) + SW_OK

    def current_ef(self):
        if self.current is None or self.is_df(self.current):
            return None
        return self.files()[self.current]

    def cmd_read_binary(self, p1, p2, data, le):
        f = self.current_ef()
        if f is None:
            return SW_CONDITIONS
        if not self.allowed(self.current, 0):
            return SW_SECURITY
        offset = (p1 << 8) | p2
        content = bytes.fromhex(f["data"])
        if p1 & 0x80 or offset > len(content):
            return SW_WRONG_P1P2
        return content[offset : offset + (le or 256)] + SW_OK

    def cmd_update_binary(self, p1, p2, data, le):
        f = self.current_ef()
        if f is None:
            return SW_CONDITIONS
        if not self.allowed(self.current, 1):
            return SW_SECURITY
        offset = (p1 << 8) | p2
        content = bytearray.fromhex(f["data"])
        if p1 & 0x80 or offset + len(data) > len(content):
            return SW_WRONG_P1P2
        content[offset : offset + len(data)] = data
        f["data"] = content.hex()
        self.save()
        return SW_OK

    def cmd_create_file(self, p1, p2, data, le):
        if not data or data[0] != 0x62:
            return SW_WRONG_DATA
        tags = parse_tlvs(data[2 : 2 + data[1]])
        if 0x83 not in tags or 0x82 not in tags:
            return SW_WRONG_DATA
        if not self.allowed(self.current_df, 0):
            return SW_SECURITY
        fid = tags[0x83].hex().upper()
        path = self.current_df + fid
        if path in self.files():
            return SW_EXISTS
        size = int.from_bytes(tags.get(0x80, tags.get(0x81, b"\x00\x00")), "big")
        if size > 0x7FFF:
            return SW_NO_SPACE
        desc = tags[0x82][0]
        self.files()[path] = self.new_file(
            desc, size, tags.get(0x86, b"\x00\x00\xff"), fid, tags.get(0x84, b""), tags.get(0x85, b"\x00\x00")
        )
        self.select(path)
        self.save()
        return SW_OK

    def cmd_delete_file(self, p1, p2, data, le):
        path = self.current
        if path == MF:
            return SW_CONDITIONS
        if not self.allowed(path, 2):
            return SW_SECURITY
        for other in [p for p in self.files() if p.startswith(path)]:
            del self.files()[other]
        self.select(self.parent(path))
        self.save()
        return SW_OK

    def cmd_activate(self, p1, p2, data, le):
        if p1 != 0x04 or data != AID:
            return SW_WRONG_DATA
        self.state["activated"] = True
        self.save()
        return SW_OK

    # PINs -------------------------------------------------------------------

    def pin(self, ref):
        return self.state["pins"].get(str(ref))

    @staticmethod
    def padded(value):
        return (value + bytes([PIN_PAD]) * PIN_LENGTH)[:PIN_LENGTH] if len(value) <= PIN_LENGTH else value

    @staticmethod
    def tries_status(left):
        return SW_BLOCKED if left == 0 else bytes([0x63, 0xC0 | left])

    def check(self, record, which, value):
        """Checks a PIN or PUK against its counter; None when it matches."""
        if record[which + "_left"] == 0:
            return SW_BLOCKED
        if bytes.fromhex(record[which]) == self.padded(value):
            record[which + "_left"] = record[which + "_max"]
            self.save()
            return None
        record[which + "_left"] -= 1
        self.save()
        return self.tries_status(record[which + "_left"])

    def cmd_verify(self, p1, p2, data, le):
        record = self.pin(p2)
        if record is None:
            return SW_REF_NOT_FOUND
        if not data:
            if record["pin_left"] == 0:
                return SW_BLOCKED
            return SW_OK if p2 in self.verified else self.tries_status(record["pin_left"])
        self.verified.discard(p2)
        failure = self.check(record, "pin", data)
        if failure:
            return failure
        self.verified.add(p2)
        return SW_OK

    def cmd_change_pin(self, p1, p2, data, le):
        record = self.pin(p2)
        if record is None:
            return SW_REF_NOT_FOUND
        if p1 != 0x00 or len(data) != 2 * PIN_LENGTH:
            return SW_WRONG_LENGTH
        failure = self.check(record, "pin", data[:PIN_LENGTH])
        if failure:
            return failure
        record["pin"] = data[PIN_LENGTH:].hex()
        self.verified.add(p2)
        self.save()
        return SW_OK

    def cmd_unblock_pin(self, p1, p2, data, le):
        record = self.pin(p2)
        if record is None:
            return SW_REF_NOT_FOUND
        if len(data) not in (PIN_LENGTH, 2 * PIN_LENGTH):
            return SW_WRONG_LENGTH
        failure = self.check(record, "puk", data[:PIN_LENGTH])
        if failure:
            return failure
        if len(data) == 2 * PIN_LENGTH:
            record["pin"] = data[PIN_LENGTH:].hex()
        record["pin_left"] = record["pin_max"]
        self.save()
        return SW_OK

    def cmd_logout(self, p1, p2, data, le):
        if p2 == 0:
            self.verified.clear()
        else:
            self.verified.discard(p2)
        return SW_OK

    # Card data --------------------------------------------------------------

    def cmd_get_data(self, p1, p2, data, le):
        if p1 != 0x01:
            return SW_WRONG_P1P2
        if p2 == 0xA0:
            # Bytes 5-7 the applet version (4.0.1: EC keys), 8-17 the
            # serial number, 18-19 the change counter.
            info = bytes(5) + bytes([4, 0, 1]) + bytes.fromhex(self.state["serial"])
            return info + self.state["counter"].to_bytes(2, "big") + SW_OK
        if p2 == 0xAA:
            # Capabilities: RSA and EC, RSA up to 2048 bits, EC up to 256.
            return bytes([1, 0x00, 0x09, 0x08, 0x00, 0, 0, 0, 0, 0x01, 0x00]) + SW_OK
        if p2 == 0x86:
            f = self.current_ef()
            if f is None or "point" not in f:
                return SW_NOT_FOUND
            return bytes([0x86, 65]) + bytes.fromhex(f["point"]) + SW_OK
        return SW_REF_NOT_FOUND

    def cmd_put_data(self, p1, p2, data, le):
        if p1 != 0x01:
            return SW_WRONG_P1P2
        if p2 == 0xE0:
            # Initialise the applet: everything goes, the MF comes back with
            # the access conditions given.
            if self.state["activated"] and not self.allowed(MF, 2):
                return SW_SECURITY
            serial = self.state["serial"]
            self.state = self.blank()
            self.state["serial"] = serial
            if len(data) >= 4:
                create, delete = data[2], data[3]
                self.files()[MF]["sec"] = bytes([create, delete, 0xFF]).hex()
            self.power_on()
            self.save()
            return SW_OK
        if 1 <= p2 <= 14:
            if len(data) < 18:
                return SW_WRONG_LENGTH
            if self.state["activated"] and not self.allowed(MF, 0):
                return SW_SECURITY
            self.state["pins"][str(p2)] = {
                "pin": data[0:8].hex(),
                "puk": data[8:16].hex(),
                "pin_max": data[16] or 5,
                "pin_left": data[16] or 5,
                "puk_max": data[17] or 5,
                "puk_left": data[17] or 5,
            }
            self.save()
            return SW_OK
        return SW_REF_NOT_FOUND

    # Keys -------------------------------------------------------------------

    def cmd_generate_key(self, p1, p2, data, le):
        f = self.current_ef()
        if f is None or f["desc"] == 0x01:
            return SW_CONDITIONS
        if not self.allowed(self.current, 3):
            return SW_SECURITY
        if f["size"] != 256:
            return SW_WRONG_DATA
        key = ec.generate_private_key(ec.SECP256R1())
        numbers = key.private_numbers()
        f["d"] = format(numbers.private_value, "064x")
        public = numbers.public_numbers
        f["point"] = "04" + format(public.x, "064x") + format(public.y, "064x")
        self.save()
        return SW_OK

    def cmd_manage_security_environment(self, p1, p2, data, le):
        if (p1, p2) != (0x41, 0xB6):
            return SW_WRONG_P1P2
        tags = parse_tlvs(data)
        if 0x81 not in tags:
            return SW_WRONG_DATA
        path = self.current_df + tags[0x81].hex().upper()
        if path not in self.files() or "d" not in self.files()[path]:
            return SW_NOT_FOUND
        self.key_file = path
        return SW_OK

    def cmd_security_operation(self, p1, p2, data, le):
        if (p1, p2) != (0x9E, 0x9A):
            return SW_WRONG_P1P2
        if VANISH_ON_SIGN:
            print("asked to sign: pulled out", flush=True)
            os._exit(0)
        if self.key_file is None or self.key_file not in self.files():
            return SW_CONDITIONS
        if not self.allowed(self.key_file, 0):
            return SW_SECURITY
        if len(data) != 32:
            return SW_WRONG_LENGTH
        value = int(self.files()[self.key_file]["d"], 16)
        key = ec.derive_private_key(value, ec.SECP256R1())
        return key.sign(data, ec.ECDSA(utils.Prehashed(hashes.SHA256()))) + SW_OK


VANISH_ON_SIGN = False


def receive(sock, count):
    data = b""
    while len(data) < count:
        # vpcd writes the length and the message separately: without a quick
        # acknowledgement each message would wait for the delayed one.
        if sock.family != socket.AF_UNIX:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def connect(port, seconds, unix_path=None):
    deadline = time.monotonic() + seconds
    while True:
        try:
            if unix_path:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(unix_path)
                return sock
            sock = socket.create_connection(("127.0.0.1", port))
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return sock
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)


def main():
    global VANISH_ON_SIGN
    parser = argparse.ArgumentParser(description="An emulated MyEID-type card in vpcd's virtual reader.")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--port", type=int, help="vpcd's port on 127.0.0.1")
    where.add_argument("--unix", help="the Unix socket of the tests' PIN-pad reader")
    parser.add_argument("--state", required=True, help="the card's contents (JSON), kept between insertions")
    parser.add_argument("--vanish-on-sign", action="store_true", help="end without an answer when asked to sign")
    parser.add_argument("--connect-seconds", type=float, default=30)
    args = parser.parse_args()
    VANISH_ON_SIGN = args.vanish_on_sign

    card = Card(args.state)
    if not os.path.exists(args.state):
        card.save()
    sock = connect(args.port, args.connect_seconds, args.unix)
    print("inserted", flush=True)
    while True:
        header = receive(sock, 2)
        if header is None:
            return 0
        message = receive(sock, int.from_bytes(header, "big"))
        if message is None:
            return 0
        if len(message) == 1:
            # Reader controls: 0 power off, 1 power on, 2 reset, 4 the ATR.
            if message[0] in (0, 1, 2):
                card.power_on()
                continue
            if message[0] != 4:
                continue
            answer = atr()
        else:
            answer = card.handle(message)
        sock.sendall(len(answer).to_bytes(2, "big") + answer)


if __name__ == "__main__":
    sys.exit(main())
