"""XXTEA with a length word, the pages' Base64 and MD5 conventions.

The web service and the pages share these byte conventions:
  * plain text -> UTF-8 bytes -> words (4 per word, little-endian, zero-padded)
    plus one trailing word holding the byte count -> XXTEA -> bytes -> Base64;
  * the key text packs its character codes the same way; only its first four
    words count (16 characters), missing words are 0;
  * deciphering packs the bytes without a length word, then the last word is
    the byte count of the plain text;
  * MD5 digests are 32 lower-case hex digits of the UTF-8 bytes.
"""

import base64
import hashlib
import struct

DELTA = 0x9E3779B9
_MASK = 0xFFFFFFFF

B64_ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def _to_words(data):
    padded = data + b"\0" * (-len(data) % 4)
    return list(struct.unpack("<%dI" % (len(padded) // 4), padded))


def _from_words(words):
    return struct.pack("<%dI" % len(words), *words)


def _key_words(key):
    if isinstance(key, str):
        key = key.encode("latin-1", errors="replace")
    words = _to_words(key[:16])
    return (words + [0, 0, 0, 0])[:4]


def encipher_words(v, k):
    """Corrected Block TEA, enciphering the word list v in place."""
    n = len(v)
    if n < 2:
        return v
    z = v[n - 1]
    total = 0
    for _ in range(6 + 52 // n):
        total = (total + DELTA) & _MASK
        e = (total >> 2) & 3
        for p in range(n):
            y = v[(p + 1) % n]
            mx = ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                  ((total ^ y) + (k[(p & 3) ^ e] ^ z))) & _MASK
            v[p] = (v[p] + mx) & _MASK
            z = v[p]
    return v


def decipher_words(v, k):
    n = len(v)
    if n < 2:
        return v
    rounds = 6 + 52 // n
    total = (rounds * DELTA) & _MASK
    y = v[0]
    while total:
        e = (total >> 2) & 3
        for p in range(n - 1, -1, -1):
            z = v[p - 1] if p > 0 else v[n - 1]
            mx = ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                  ((total ^ y) + (k[(p & 3) ^ e] ^ z))) & _MASK
            v[p] = (v[p] - mx) & _MASK
            y = v[p]
        total = (total - DELTA) & _MASK
    return v


def xxtea_encrypt(data, key):
    """Bytes in, bytes out; the byte count rides in an extra last word."""
    if not data:
        return b""
    words = _to_words(data) + [len(data)]
    return _from_words(encipher_words(words, _key_words(key)))


def xxtea_decrypt(data, key):
    """Returns the plain bytes, or None when the length word is impossible."""
    if not data:
        return b""
    words = _to_words(data)
    if len(words) < 2:
        return None
    decipher_words(words, _key_words(key))
    count = words[-1]
    room = (len(words) - 1) * 4
    if count > room or count < room - 3:
        return None
    return _from_words(words[:-1])[:count]


def base64_encode(data):
    return base64.b64encode(data).decode("ascii")


def base64_decode(text):
    """Skips characters outside the alphabet and stops at the first '='."""
    if isinstance(text, str):
        text = text.encode("latin-1", errors="ignore")
    text = text.split(b"=", 1)[0]
    clean = bytes(c for c in text if c in B64_ALPHABET)
    clean = clean[: len(clean) - (len(clean) % 4 == 1)]  # a lone sextet carries no byte
    return base64.b64decode(clean + b"=" * (-len(clean) % 4))


def encrypt_base64(text, key):
    return base64_encode(xxtea_encrypt(text.encode("utf-8", errors="replace"), key))


def decrypt_base64(text, key):
    """Returns the plain text, or None when the text does not decipher."""
    try:
        raw = base64_decode(text)
    except ValueError:
        return None
    plain = xxtea_decrypt(raw, key)
    if plain is None:
        return None
    return plain.decode("utf-8", errors="replace")


def md5hex(text):
    if isinstance(text, str):
        text = text.encode("utf-8")
    return hashlib.md5(text).hexdigest()


def password_digest(password):
    """What the login page keeps of a typed password."""
    return md5hex(md5hex(password))


def remembered_token(mac, digest, user_id, glspek):
    """The 32-character value a client keeps for a remembered password."""
    return md5hex((mac + digest + str(user_id) + glspek).lower())


def make_web_key(prefix, digest, number):
    """The `key` field of every call after the challenge."""
    return encrypt_base64("%s%s%d" % (prefix, digest, number), digest)


def split_web_key(key_text, digest):
    """(prefix, digest text, number) from a key, or None when it is unusable."""
    plain = decrypt_base64(key_text, digest)
    if plain is None or len(plain) < 65:
        return None
    tail = plain[64:]
    if not tail.isdigit() or not tail.isascii():
        return None
    return plain[:32], plain[32:64], int(tail)
