"""A video whose format the desktop has no decoder for says so under the page, naming the
package that would play it, instead of leaving the page a black frame."""

import json
import unittest

from harness import Session, page, run_tests, wait_until

# Formats by the package whose decoders play them; the page uses the first that this machine's
# media stack says it cannot play, so the test holds whichever codecs are installed.
CANDIDATES = [
    ('video/mp4; codecs="avc1.42E01E, mp4a.40.2"', "gstreamer1.0-libav"),
    ('video/mp4; codecs="av01.0.05M.08"', "gstreamer1.0-plugins-bad"),
    ('video/mp4; codecs="hvc1.1.6.L93.B0"', "gstreamer1.0-plugins-bad"),
]

MEDIA_PAGE = page(
    "<div id='stage'></div>",
    title="media",
    script="""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
const candidates = %s;
const probe = document.createElement('video');
const type = candidates.find((t) => probe.canPlayType(t) === '');
if (type === undefined) {
  send({kind: 'all-playable'});
} else {
  // Two videos of the format: one notice.
  addEventListener('error', (e) => {
    if (e.target instanceof HTMLSourceElement) send({kind: 'skipped', type});
  }, true);
  const source = (i) => `<video><source src="/clip${i}.mp4" type='${type}'></video>`;
  addEventListener('DOMContentLoaded', () => {
    document.getElementById('stage').innerHTML = source(0) + source(1);
  });
}
""" % json.dumps([c[0] for c in CANDIDATES]))


class MediaCodecsTest(unittest.TestCase):
    def test_a_video_without_a_decoder_names_the_missing_package(self):
        with Session(self) as s:
            s.web.route("/", MEDIA_PAGE)
            app = s.launch()
            app.wait_for_window()
            report = s.web.wait_for_report(
                lambda r: r.get("kind") in ("skipped", "all-playable"), timeout=60)
            if report["kind"] == "all-playable":
                self.skipTest("this machine plays every format the test knows")
            package = dict(CANDIDATES)[report["type"]]
            notice = ("[velto] warning: media: This video cannot be played: the desktop lacks "
                      "the codecs (install %s)." % package)
            wait_until(lambda: notice in app.output()[1], 20, 0.2, "the codec notice")
            self.assertIsNone(app.proc.poll())
            app.stop()
            _, err = app.output()
            self.assertEqual(err.count("warning: media:"), 1, err)


if __name__ == "__main__":
    run_tests()
