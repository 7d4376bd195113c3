#!/usr/bin/env python3
"""The build-time converters of the UI texts and the pictures on small
fixtures: every fault stops them naming the file and line; good input gives
the expected tables and BMP bytes."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")

ENGLISH = b"# comment\n0\tLanguage\n12\tSave State\tF11\n10000\tAll Files\n"
RUSSIAN = "0\tЯзык\n12\tСохранить\tF11\n".encode()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Fixture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def put(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def run_tool(self, tool, *args):
        return subprocess.run([sys.executable, os.path.join(TOOLS, tool)] + list(args),
                              capture_output=True, text=True)


class TextConverter(Fixture):
    def convert(self, english=ENGLISH, russian=RUSSIAN, belarusian=RUSSIAN):
        paths = [self.put("en.txt", english), self.put("ru.txt", russian), self.put("be.txt", belarusian)]
        out = os.path.join(self.dir, "out.cpp")
        return self.run_tool("ui_texts.py", out, *paths), out

    def test_bad_input_names_file_and_line(self):
        cases = [
            ("no tab", ENGLISH + b"1 Author\n", RUSSIAN, "en.txt:5:", "no tab"),
            ("id not a number", ENGLISH + b"x1\tAuthor\n", RUSSIAN, "en.txt:5:", "not a number"),
            ("negative id", ENGLISH + b"-1\tAuthor\n", RUSSIAN, "en.txt:5:", "not a number"),
            ("empty id", ENGLISH + b"\tAuthor\n", RUSSIAN, "en.txt:5:", "not a number"),
            ("repeated id", ENGLISH + b"0\tAgain\n", RUSSIAN, "en.txt:5:", "repeated"),
            ("repeated id in Russian", ENGLISH, RUSSIAN + "0\tСнова\n".encode(), "ru.txt:3:", "repeated"),
            ("id not in English", ENGLISH, RUSSIAN + "7\tСтарт\n".encode(), "ru.txt:3:", "not in the English"),
            ("bad UTF-8", ENGLISH, b"0\tOK\n12\t\xd0\tF11\n", "ru.txt:2:", "bad UTF-8"),
            ("overlong UTF-8", ENGLISH, b"0\t\xc0\xafx\n", "ru.txt:1:", "bad UTF-8"),
            ("English not ASCII", ENGLISH + "1\tÄuthor\n".encode(), RUSSIAN, "en.txt:5:", "not ASCII"),
            ("Latin letter in a Cyrillic word", ENGLISH, "0\tЯзык\n12\tСoхранить\tF11\n".encode(), "ru.txt:2:",
             "mixes"),
            ("carriage return", ENGLISH, b"0\tOK\r\n", "ru.txt:1:", "control character"),
        ]
        for what, english, russian, where, message in cases:
            with self.subTest(what):
                result, out = self.convert(english, russian)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.startswith(os.path.join(self.dir, where)), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_good_input_sorted_tables(self):
        result, out = self.convert(russian="12\tСохранить\tF11\n0\tЯзык\n".encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        text = read(out).decode("ascii")
        self.assertIn('    {0, "Language"},\n    {12, "Save State\\tF11"},\n    {10000, "All Files"},\n', text)
        self.assertIn("kEnglishTextCount = 3;", text)
        # Я з ы к, then С о х р а н и т ь, ids in order.
        self.assertIn('    {0, u"\\u042F\\u0437\\u044B\\u043A"},\n'
                      '    {12, u"\\u0421\\u043E\\u0445\\u0440\\u0430\\u043D\\u0438\\u0442\\u044C\\tF11"},\n', text)
        self.assertIn("kRussianTextCount = 2;", text)


LEGEND = "# colours\nk\t4 2 4\tblack\nW\t252 254 252\twhite\n.\t196 198 196\tgrey\n"
SET_LEGEND = LEGEND + "4\t68 66 68\tlever\n"


def status_set(base=("...", "...")):
    rows = lambda *r: "".join(line + "\n" for line in r)  # noqa: E731
    return ("size 3 2\nbase\n" + rows(*base) + "face\n" + rows("x-x", "---") + "lamp\n" + rows("-x-", "---") +
            "lever down\n" + rows("---", "--4") + "lever across\n" + rows("---", "4--"))


class PictureConverter(Fixture):
    def convert(self, picture, legend=LEGEND):
        paths = [self.put("legend.txt", legend), self.put("p.txt", picture)]
        out = os.path.join(self.dir, "out.cpp")
        return self.run_tool("pictures.py", out, *paths), out

    def test_bad_input_names_file_and_line(self):
        many = "".join("%s\t%d 0 0\tc\n" % (c, i) for i, c in enumerate("ABCDEFGHIJKLMNOPQ"))
        cases = [
            ("row too short", "size 3 2\npicture\nkWk\nkW\n", LEGEND, "p.txt:4:", "2 characters"),
            ("row too long", "size 3 2\npicture\nkWkk\nkWk\n", LEGEND, "p.txt:3:", "4 characters"),
            ("too few rows", "size 3 2\npicture\nkWk\n", LEGEND, "p.txt:2:", "1 rows"),
            ("too many rows", "size 3 2\npicture\nkWk\nkWk\nkWk\n", LEGEND, "p.txt:5:", "more than 2 rows"),
            ("character not in the legend", "size 3 2\npicture\nkWk\nkQk\n", LEGEND, "p.txt:4:",
             "'Q' is not in the legend"),
            ("no size", "picture\nkWk\n", LEGEND, "p.txt:1:", "size"),
            ("bad size", "size 3\npicture\nkWk\n", LEGEND, "p.txt:1:", "size"),
            ("row before a section", "size 3 2\nkWk\n", LEGEND, "p.txt:2:", "before any section"),
            ("mask character", status_set().replace("x-x", "xWx"), SET_LEGEND, "p.txt:6:", "mask"),
            ("base character", status_set(("...", ".Z.")), SET_LEGEND, "p.txt:4:", "'Z' is not in the legend"),
            ("bad legend line", "size 1 1\npicture\nk\n", LEGEND + "q 1 2 3\n", "legend.txt:5:", "expected"),
            ("legend value", "size 1 1\npicture\nk\n", LEGEND + "q\t1 2 300\tx\n", "legend.txt:5:", "0-255"),
            ("legend repeated", "size 1 1\npicture\nk\n", LEGEND + "k\t1 2 3\tx\n", "legend.txt:5:", "twice"),
            ("17 colours", "size 17 1\npicture\nABCDEFGHIJKLMNOPQ\n", many, "p.txt:", "16"),
        ]
        for what, picture, legend, where, message in cases:
            with self.subTest(what):
                result, out = self.convert(picture, legend)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.startswith(os.path.join(self.dir, where)), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))

    def bmp_files(self, picture, legend):
        folder = os.path.join(self.dir, "bmp")
        paths = [self.put("legend.txt", legend), self.put("p.txt", picture)]
        result = self.run_tool("pictures.py", "--bmp", folder, *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        return folder

    def test_single_picture_bytes(self):
        folder = self.bmp_files("size 3 2\npicture\nkW.\n..k\n", LEGEND)
        data = read(os.path.join(folder, "p.bmp"))
        # 3 pixels of 4 bits fill 2 bytes, padded to 4: 118 + 2 * 4.
        self.assertEqual(len(data), 126)
        self.assertEqual(data[:14], b"BM" + struct.pack("<IHHI", 126, 0, 0, 118))
        self.assertEqual(data[14:54], struct.pack("<IiiHHIIiiII", 40, 3, 2, 1, 4, 0, 0, 0, 0, 16, 0))
        # Palette in legend order, blue green red 0; the rest zero.
        self.assertEqual(data[54:66], bytes([4, 2, 4, 0, 252, 254, 252, 0, 196, 198, 196, 0]))
        self.assertEqual(data[66:118], bytes(52))
        # Bottom row first: ". . k" = 2 2 0, then "k W ." = 0 1 2, high nibble left.
        self.assertEqual(data[118:], bytes([0x22, 0x00, 0, 0, 0x01, 0x20, 0, 0]))

    def test_status_set_composition(self):
        folder = self.bmp_files(status_set(), SET_LEGEND)
        names = sorted(os.listdir(folder))
        self.assertEqual(names, ["p-%02d.bmp" % i for i in range(12)])

        def pixels(index):
            data = read(os.path.join(folder, names[index]))
            palette = [(data[56 + 4 * i], data[55 + 4 * i], data[54 + 4 * i]) for i in range(16)]

            def row(offset):
                return [palette[data[offset] >> 4], palette[data[offset] & 15], palette[data[offset + 1] >> 4]]

            return [row(122), row(118)]  # the top row is stored last

        grey, green, red, white, yellow, lever = (196, 198, 196), (4, 254, 4), (252, 2, 4), (252, 254, 252), \
            (252, 254, 4), (68, 66, 68)
        # Index 0: green lamp, grey face, lever down; 5: red, filled, across;
        # 11: yellow, filled, down.
        self.assertEqual(pixels(0), [[grey, green, grey], [grey, grey, lever]])
        self.assertEqual(pixels(5), [[red, red, red], [lever, grey, grey]])
        self.assertEqual(pixels(11), [[yellow, yellow, yellow], [grey, grey, lever]])
        self.assertEqual(pixels(3), [[grey, white, grey], [lever, grey, grey]])


if __name__ == "__main__":
    unittest.main()
