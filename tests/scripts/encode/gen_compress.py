#!/usr/bin/env python3
"""Writes compress.nuv: decompress of streams made by Python's zlib (with the
4-byte little-endian length trailer), damaged and hostile streams, and
round trips through compress.

Run from this directory: python3 gen_compress.py > compress.nuv
"""
import struct, zlib

def lit(b):
    return '#{' + b.hex().upper() + '}'

def packed(data, level=6, length=None):
    n = len(data) if length is None else length
    return zlib.compress(data, level) + struct.pack('<I', n & 0xFFFFFFFF)

print('; decompress reads zlib streams made by Python (expected values from')
print('; gen_compress.py); damaged or hostile data answers none.')
cases = [
    ('empty', b'', {}),
    ('short text', b'hello', {}),
    ('level 9', b'abcabcabcabcabc' * 20, {'level': 9}),
    ('stored blocks (level 0)', b'stored data, not deflated', {'level': 0}),
    ('trailer too small', b'the trailer is only a hint ' * 50, {'length': 3}),
    ('trailer claims 4 GB', b'a claimed length of 4 GB is not allocated', {'length': 0xFFFFFFFF}),
]
for name, data, kw in cases:
    print(f'; {name}')
    print(f'print equal? decompress {lit(packed(data, **kw))} {chr(34)}{data.decode()}{chr(34)}  ; expect: true')

# A large, highly compressible input: compared by length and a digest.
big = b'0123456789' * 20000
print('; 200000 bytes from a 4-byte-trailered Python stream')
print(f'd: decompress {lit(packed(big))}')
print(f'print length? d  ; expect: {len(big)}')
print(f'print d = head insert/dup copy "" "0123456789" 20000  ; expect: true')

# Binary data comes back as a string holding the same bytes.
bin_ = bytes(range(256))
print('; binary content comes back as a string of the same bytes')
print(f'print equal? to binary! decompress {lit(packed(bin_))} {lit(bin_)}  ; expect: true')

good = packed(b'some text worth compressing, some text worth compressing')
bad_adler = bytearray(good); bad_adler[-5] ^= 0x55
bad_body = bytearray(good); bad_body[5] ^= 0xFF
print('; damaged or hostile input')
for name, b in [
    ('Adler-32 mismatch', bytes(bad_adler)),
    ('damaged deflate data', bytes(bad_body)),
    ('truncated stream', good[:len(good) // 2]),
    ('stream without its Adler-32', good[:-8]),
    ('first byte not 78', b'\x00' + good[1:]),
    ('one byte', b'\x78'),
    ('empty binary', b''),
    ('header only, trailer claims 4 GB', b'\x78\x9c\xff\xff\xff\xff'),
]:
    print(f'; {name}')
    print(f'print decompress {lit(b)}  ; expect: none')

print('; what is not a binary is answered unchanged')
print('print mold decompress "x"  ; expect: "x"')
print('print decompress 12  ; expect: 12')

print('; round trips')
print('s: "round trip text round trip text"')
print('print (decompress compress s) = s  ; expect: true')
print('print (decompress compress next s) = next s  ; expect: true')
print('print mold decompress compress ""  ; expect: ""')
print('b: next #{0102030405}')
print('print mold to binary! decompress compress b  ; expect: #{0102030405}')
print('print mold compress 12  ; expect: 12')
print('; the trailer holds the uncompressed length, little-endian')
print('print mold copy skip tail compress head insert/dup copy "" "x" 300 -4  ; expect: #{2C010000}')
