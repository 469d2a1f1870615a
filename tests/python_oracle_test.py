#!/usr/bin/env python3
"""Python's standard library as a second opinion, where its rules and ours
coincide: thousands of random inputs per method go through the real module in
one batch-host process, and each answer is held against base64, quopri,
binascii and urllib.parse.

Usage: python_oracle_test.py PLUGIN COMMAND...   (COMMAND runs batch-host,
possibly through an emulator)
"""
import base64
import binascii
import quopri
import random
import struct
import subprocess
import sys
import urllib.parse

ENCODE_BASE64, DECODE_BASE64, ENCODE_QP, DECODE_QP, ENCODE_URL, DECODE_URL = range(6)
COUNT = 3000


def run(command, requests):
    """Runs (method, lineWrap, bytes) requests through batch-host in one go."""
    payload = b"".join(struct.pack("<BiI", m, w, len(d)) + d for m, w, d in requests)
    done = subprocess.run(command, input=payload, stdout=subprocess.PIPE, check=False)
    if done.returncode != 0:
        sys.exit(f"batch-host exited with status {done.returncode}")
    out, at, answers = done.stdout, 0, []
    for _ in requests:
        (n,) = struct.unpack_from("<I", out, at)
        answers.append(out[at + 4:at + 4 + n])
        at += 4 + n
    if at != len(out):
        sys.exit("batch-host wrote more than it was asked for")
    return answers


def random_inputs(rng):
    """Random bytes, and text heavy in what the encoders treat specially."""
    text = b"abcXYZ019 \t\r\n\r\n=.%~+-_/" + bytes([0, 0x7F, 0x80, 0xE9, 0xFF])
    inputs = [b""]
    for i in range(COUNT - 1):
        n = rng.choice([rng.randrange(8), rng.randrange(200), rng.randrange(2000)])
        if i % 2:
            inputs.append(bytes(rng.randrange(256) for _ in range(n)))
        else:
            inputs.append(bytes(rng.choice(text) for _ in range(n)))
    return inputs


def base64_lines(data):
    """base64.encodebytes in our line form: 76 letters and CR LF to a line,
    and no line break after a last line that is not full."""
    letters = base64.b64encode(data)
    lines = base64.encodebytes(data)
    if len(letters) % 76:
        lines = lines[:-1]
    return lines.replace(b"\n", b"\r\n")


def url_escapes(rng):
    """Well-formed percent-encoded text, digits of either case."""
    out = []
    for _ in range(rng.randrange(60)):
        if rng.randrange(3):
            out.append(bytes([rng.choice(b"aZ09-._~+ !*")]))
        else:
            digits = "%02x" % rng.randrange(256)
            out.append(("%" + "".join(rng.choice([c.lower(), c.upper()]) for c in digits)).encode())
    return b"".join(out)


def main():
    plugin, command = sys.argv[1], sys.argv[2:]
    rng = random.Random(4648)
    inputs = random_inputs(rng)
    escaped = [url_escapes(rng) for _ in range(COUNT)]

    checks = []  # (method, input, expected or a test of the answer, what)

    def expect(method, data, what, expected=None, test=None):
        checks.append((method, data, expected, test, what))

    for x in inputs:
        expect(ENCODE_BASE64, x, "EncodeBase64 against base64.encodebytes", base64_lines(x))
        expect(ENCODE_BASE64, x, "base64.b64decode of EncodeBase64",
               test=lambda got, x=x: base64.b64decode(got) == x)
        expect(DECODE_BASE64, base64.encodebytes(x), "DecodeBase64 of base64.encodebytes", x)
        expect(DECODE_BASE64, base64.b64encode(x).rstrip(b"="), "DecodeBase64 without padding", x)
        expect(ENCODE_QP, x, "quopri.decodestring of EncodeQuotedPrintable",
               test=lambda got, x=x: quopri.decodestring(got) == x)
        expect(DECODE_QP, binascii.b2a_qp(x, istext=False), "DecodeQuotedPrintable of b2a_qp", x)
        # quopri's text mode writes every line break as LF: the two agree on
        # text without CR.
        text = x.replace(b"\r", b"")
        expect(DECODE_QP, quopri.encodestring(text), "DecodeQuotedPrintable of quopri.encodestring",
               text)
        expect(ENCODE_URL, x, "EncodeURLComponent against urllib.parse.quote",
               urllib.parse.quote(x, safe="").replace("~", "%7E").encode())
        expect(DECODE_URL, urllib.parse.quote(x, safe="").encode(),
               "DecodeURLComponent of urllib.parse.quote", x)
    for e in escaped:
        expect(DECODE_URL, e, "DecodeURLComponent against urllib.parse.unquote_to_bytes",
               urllib.parse.unquote_to_bytes(e))

    # EncodeBase64 at lineWrap 76, where base64.encodebytes cuts its lines.
    answers = run(command + [plugin], [(m, 76, d) for m, d, _, _, _ in checks])
    failures = 0
    for (_, data, expected, test, what), got in zip(checks, answers):
        ok = test(got) if test else got == expected
        if not ok:
            failures += 1
            if failures <= 10:
                print(f"FAIL: {what}\n  input    {data!r:.300}\n  answer   {got!r:.300}" +
                      ("" if test else f"\n  expected {expected!r:.300}"))
    print(f"{len(checks)} checks, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
