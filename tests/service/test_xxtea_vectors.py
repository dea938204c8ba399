"""The text cipher, Base64 and MD5 conventions against the shared vectors."""

import hashlib
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import xxtea  # noqa: E402

VECTORS = os.path.join(HERE, "..", "vectors", "login_exchange.json")


def load():
    with open(VECTORS, encoding="utf-8") as f:
        return json.load(f)


class VectorTest(unittest.TestCase):
    def test_bare_cipher_on_words(self):
        for case in load()["xxtea_words"]:
            key = [int(w, 16) for w in case["key_words"]]
            words = [int(w, 16) for w in case["plain_words"]]
            want = [int(w, 16) for w in case["cipher_words"]]
            self.assertEqual(xxtea.encipher_words(list(words), key), want)
            self.assertEqual(xxtea.decipher_words(list(want), key), words)

    def test_text_cipher(self):
        for case in load()["xxtea_text"]:
            with self.subTest(plain=case["plain"], key=case["key"]):
                data = bytes.fromhex(case["plain_utf8_hex"])
                self.assertEqual(data, case["plain"].encode("utf-8"))
                self.assertEqual(xxtea.xxtea_encrypt(data, case["key"]).hex(), case["cipher_hex"])
                self.assertEqual(xxtea.encrypt_base64(case["plain"], case["key"]), case["base64"])
                self.assertEqual(xxtea.decrypt_base64(case["base64"], case["key"]), case["plain"])

    def test_md5(self):
        for case in load()["md5"]:
            self.assertEqual(xxtea.md5hex(case["text"]), case["hex"])

    def test_login_exchange(self):
        v = load()["login"]
        digest = xxtea.password_digest(v["password"])
        self.assertEqual(xxtea.md5hex(v["password"]), v["password_md5"])
        self.assertEqual(digest, v["digest"])
        token = xxtea.remembered_token(v["mac"], digest, v["user_id"], v["glspek"])
        self.assertEqual(token, v["remembered_token"])
        self.assertEqual(v["challenge_plain"], v["session_prefix"] + str(v["challenge_number"]))
        a, b = v["challenge_reply"].split("***")
        self.assertEqual((a, b), (v["challenge_part_a"], v["challenge_part_b"]))
        self.assertEqual(xxtea.encrypt_base64(v["challenge_plain"], digest), a)
        self.assertEqual(xxtea.decrypt_base64(b, token), v["challenge_plain"])
        self.assertIsNone(xxtea.decrypt_base64(b, digest))
        self.assertEqual(v["login_number"], v["challenge_number"] + 1)
        self.assertEqual(xxtea.make_web_key(v["session_prefix"], digest, v["login_number"]), v["login_key"])
        self.assertEqual(xxtea.decrypt_base64(v["login_key"], digest), v["login_key_plain"])
        self.assertEqual(xxtea.split_web_key(v["remembered_login_key"], token),
                         (v["session_prefix"], token, v["login_number"]))
        self.assertEqual(xxtea.encrypt_base64(v["reply_json"], digest), v["reply_base64"])
        self.assertEqual(json.loads(xxtea.decrypt_base64(v["reply_base64"], digest))
                         ["self_profile"]["reg_nickname"], "阿明")


class ConventionTest(unittest.TestCase):
    def test_round_trips(self):
        key = "0123456789abcdef"
        for text in ("", "a", "hello", "中文测试，标点！", "😀 outside the basic plane 𠀀", "x" * 1000):
            with self.subTest(text=text[:10]):
                self.assertEqual(xxtea.decrypt_base64(xxtea.encrypt_base64(text, key), key), text)

    def test_lengths_and_key_packing(self):
        self.assertEqual(len(xxtea.xxtea_encrypt(b"12345", "k")), 12)    # two data words + count
        self.assertEqual(len(xxtea.xxtea_encrypt(b"1234", "k")), 8)
        self.assertEqual(xxtea.xxtea_encrypt(b"", "k"), b"")
        self.assertEqual(xxtea.decrypt_base64("", "k"), "")
        # Only the first 16 key characters count; a short key is zero-padded.
        self.assertEqual(xxtea.xxtea_encrypt(b"abc", "0123456789abcdefXYZ"),
                         xxtea.xxtea_encrypt(b"abc", "0123456789abcdef"))
        self.assertEqual(xxtea.xxtea_encrypt(b"abc", "ab"), xxtea.xxtea_encrypt(b"abc", "ab\0\0"))

    def test_wrong_key_or_damaged_text_is_refused(self):
        c = xxtea.encrypt_base64("prefix and number 12345", "right-key-123456")
        self.assertIsNone(xxtea.decrypt_base64(c, "wrong-key-123456"))
        self.assertIsNone(xxtea.decrypt_base64("QUJD", "k"))             # one word: no count word
        self.assertIsNone(xxtea.split_web_key(xxtea.encrypt_base64("short", "k"), "k"))

    def test_base64_decoder_skips_noise_and_stops_at_padding(self):
        data = bytes(range(256))
        text = xxtea.base64_encode(data)
        broken = "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))
        self.assertEqual(xxtea.base64_decode(broken), data)
        self.assertEqual(xxtea.base64_decode("QUI=QUJD"), b"AB")

    def test_md5_reference_values(self):
        self.assertEqual(xxtea.md5hex(""), "d41d8cd98f00b204e9800998ecf8427e")
        self.assertEqual(xxtea.md5hex("abc"), "900150983cd24fb0d6963f7d28e17f72")
        self.assertEqual(xxtea.md5hex("中"), hashlib.md5("中".encode("utf-8")).hexdigest())


if __name__ == "__main__":
    unittest.main()
