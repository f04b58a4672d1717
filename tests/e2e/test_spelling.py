"""Spell checking in the user's language: a misspelt word typed into a text area is underlined
(WebKit's red marker, found in a screenshot), a correctly spelt sentence is not."""

import subprocess
import time
import unittest

from harness import Session, page, run_tests, wait_until

EDITOR = page(
    "<textarea id='t' autofocus spellcheck='true' style='position:absolute; left:20px; "
    "top:20px; width:700px; height:240px; font:24px DejaVu Sans, sans-serif; color:#000; "
    "background:#fff; border:1px solid #888; caret-color:#000'></textarea>",
    title="editor",
    script="addEventListener('load', () => document.getElementById('t').focus());")


def red_pixels(s, geo):
    """Counts strongly red pixels inside the window (the page itself has no red at all)."""
    crop = "%dx%d+%d+%d" % (geo["width"], geo["height"], geo["x"], geo["y"])
    data = subprocess.run(["import", "-display", s.display, "-window", "root", "-crop", crop,
                           "-depth", "8", "ppm:-"], env=s.env, capture_output=True, timeout=30,
                          check=True).stdout
    # Binary PPM: "P6", width, height, maximum, each after whitespace, then one whitespace byte
    # and the RGB triples.
    pos, fields = 0, []
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError("unexpected screenshot format: %r" % fields)
    pixels = data[pos + 1:]
    count = 0
    for i in range(0, len(pixels) - 2, 3):
        r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
        # WebKit's marker is a dotted line in shades of red, blended into the white field.
        if r > 200 and r - g > 100 and r - b > 100:
            count += 1
    return count


class SpellingTest(unittest.TestCase):
    def test_a_misspelt_word_is_underlined(self):
        with Session(self) as s:
            s.web.route("/", EDITOR)
            app = s.launch(extra_env={"LANG": "en_US.UTF-8", "LANGUAGE": "en_US"})
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("title") == "editor", timeout=60)
            s.x(["xdotool", "windowactivate", "--sync", wid], check=False)
            geo = s.geometry(wid)

            s.x(["xdotool", "type", "--delay", "40", "This sentence is written right. "])
            # Give the checker every chance to (wrongly) mark something before looking.
            time.sleep(1.5)
            self.assertEqual(red_pixels(s, geo), 0)

            s.x(["xdotool", "type", "--delay", "40", "Thiss sentense is mispelled. "])
            wait_until(lambda: red_pixels(s, geo) > 20, 20, 0.5, "the misspelt words' marker")
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
