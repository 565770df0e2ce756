#!/usr/bin/env python3
"""Writes digests.nuv: checksums and digests of a table of inputs, the expected
values computed here with Python's hashlib and hmac and with reference
implementations of the language's own checksums written from their
definitions (24-bit CRC of polynomial 864CFB, Internet checksum, lookup2).

Run from this directory: python3 gen_digests.py > digests.nuv
"""
import hashlib, hmac

# Each input: the NUVIK expression that builds it, and its bytes.
ALL = bytes(range(256))
BIG = b'0123456789' * 100000
INPUTS = [
    ('""', b''),
    ('"a"', b'a'),
    ('"abc"', b'abc'),
    ('next "xabc"', b'abc'),
    ('"The quick brown fox jumps over the lazy dog"', b'The quick brown fox jumps over the lazy dog'),
    ('"twelve bytes"', b'twelve bytes'),
    ('"Mixed Case z{}"', b'Mixed Case z{}'),
    ('#{' + ALL.hex().upper() + '}', ALL),
    ('big', BIG),
]
KEYS = [('"key"', b'key'), ('""', b''), ('long-key', b'k' * 100)]

def crc24(data):
    table = []
    for i in range(256):
        crc = i << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x864CFB
            crc &= 0xFFFFFF
        table.append(crc)
    if not data:
        return 0
    reg = (len(data) + data[0]) & 0xFFFFFF
    for b in data:
        reg = ((reg << 8) & 0xFFFFFF) ^ table[((reg >> 16) ^ b) & 0xFF]
    return reg

def tcp(data):
    s = 0
    n = len(data) - len(data) % 2
    for k in range(0, n, 2):
        s += data[k] << 8 | data[k + 1]
    if len(data) % 2:
        s += data[-1]
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF

def fold(b):
    if 97 <= b <= 122: return b - 32
    if b == 154: return 138
    if b == 157: return 141
    if b == 158: return 142
    if b == 255: return 159
    if 224 <= b <= 254 and b != 247: return b - 32
    return b

def lookup2(data):
    k = [fold(b) for b in data]
    M = 0xFFFFFFFF
    a = b = c = 0x9E3779B9
    def mix(a, b, c):
        a = (a - b - c) & M; a ^= c >> 13
        b = (b - c - a) & M; b ^= (a << 8) & M
        c = (c - a - b) & M; c ^= b >> 13
        a = (a - b - c) & M; a ^= c >> 12
        b = (b - c - a) & M; b ^= (a << 16) & M
        c = (c - a - b) & M; c ^= b >> 5
        a = (a - b - c) & M; a ^= c >> 3
        b = (b - c - a) & M; b ^= (a << 10) & M
        c = (c - a - b) & M; c ^= b >> 15
        return a, b, c
    p = 0
    while len(k) - p >= 12:
        w = lambda i: k[i] | k[i+1] << 8 | k[i+2] << 16 | k[i+3] << 24
        a = (a + w(p)) & M; b = (b + w(p + 4)) & M; c = (c + w(p + 8)) & M
        a, b, c = mix(a, b, c)
        p += 12
    c = (c + len(k)) & M
    rest = k[p:]
    shifts = [('a', 0), ('a', 8), ('a', 16), ('a', 24), ('b', 0), ('b', 8), ('b', 16), ('b', 24),
              ('c', 8), ('c', 16), ('c', 24)]
    for i, byte in enumerate(rest):
        reg, sh = shifts[i]
        if reg == 'a': a = (a + (byte << sh)) & M
        elif reg == 'b': b = (b + (byte << sh)) & M
        else: c = (c + (byte << sh)) & M
    a, b, c = mix(a, b, c)
    return c

def hexb(d):
    return '#{' + d.hex().upper() + '}'

print('; Checksums and digests of a table of inputs, the expected values computed')
print('; by gen_digests.py (hashlib, hmac and reference checksums).')
print('big: copy ""')
print('loop 100000 [append big "0123456789"]')
print('long-key: copy ""')
print('loop 100 [append long-key "k"]')
for expr, data in INPUTS:
    print(f'd: {expr}')
    print(f'print checksum d  ; expect: {crc24(data)}')
    print(f'print checksum/tcp d  ; expect: {tcp(data)}')
    for size in (1, 2, 1000, 4294967296 + 7):
        h = lookup2(data)
        print(f'print checksum/hash d {size}  ; expect: {h % size if size >= 2 else 0}')
    print(f'print mold checksum/method d \'md5  ; expect: {hexb(hashlib.md5(data).digest())}')
    print(f'print mold checksum/method d \'SHA1  ; expect: {hexb(hashlib.sha1(data).digest())}')
    print(f'print mold checksum/secure d  ; expect: {hexb(hashlib.sha1(data).digest())}')
    for kexpr, key in KEYS:
        print(f'print mold checksum/key d {kexpr}  ; expect: {hexb(hmac.new(key, data, "sha1").digest())}')
        print(f'print mold checksum/key/method d {kexpr} \'md5  ; expect: {hexb(hmac.new(key, data, "md5").digest())}')
        print(f'print mold checksum/key/method/secure d {kexpr} \'md5  ; expect: {hexb(hmac.new(key, data, "sha1").digest())}')
