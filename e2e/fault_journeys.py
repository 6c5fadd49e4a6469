"""The fault journeys: the same program under the simulator's fault rules and under SIGKILL.

Each journey starts from the sign-in form and ends on it with every fault rule cleared, so the next journey can
follow. Throughout, the program must keep running, and what it stores (preferences, remembered credentials, the
cookie jar, resume positions) must read back whole.
"""
import contextlib
import json
import os

from hlv_steps import StepFailed
import atspi_tree  # noqa: E402 (testsupport/, which importing hlv_steps puts on the path)

FAULT_USER = "hocvien@hlv.vn"
FAULT_USER_ID = "1001"
FAULT_PASSWORD = "matkhau-su-co-3"
FAULT_STUDENT = "Nguyễn Văn An"

COURSE = "Tiếng Anh giao tiếp cơ bản"
CHAPTER = "Chương 2: Mua sắm và ăn uống"
LESSON = "Bài 4: Gọi món ở nhà hàng"
VIDEO = "Hội thoại dài ở nhà hàng"  # the 10.5-minute clip: its segments are still being read while it plays

COURSE_LIST = "/halvenor/api/courses/users/.*"
PLAY_PAGE = r"/khoa-hoc/\d+/\d+/[^/]+"
SEGMENT = r"/khoa-hoc/stream/[^/]+/[^/]+/seg_\d+\.ts"
DROPPED_SEGMENTS = r"/khoa-hoc/stream/[^/]+/[^/]+/seg_00[23]\.ts"
SERVED = (200, 206)  # the player asks for byte ranges
SHORT_TIMEOUT_SECONDS = 3

_BUTTON, _ROW, _TEXT, _PASSWORD_TEXT, _CHECK_BOX = "push button", "list item", "text", "password text", "check box"
# A service that accepts the connection and never answers: no answer within the time-out.
_TIME_OUT_TEXT = "Máy chủ không phản hồi. Vui lòng kiểm tra kết nối mạng rồi thử lại."
_UNREACHABLE_TEXT = "Không kết nối được tới máy chủ. Vui lòng kiểm tra kết nối mạng rồi thử lại."
_RETRY_VIDEO = "Thử lại (token mới)"


class FaultJourneys:
    # Shared moves of the fault journeys.

    def _fault_start(self):
        """A known account (password and views) and the program on the sign-in form."""
        self.secrets.add(FAULT_PASSWORD, "fault password")
        self.sim.clear_faults()
        self.sim.control("PUT", f"users/{FAULT_USER_ID}", {"password": FAULT_PASSWORD, "views": {"101": 99}})
        if not self.run.program.running():
            self.run.program.start()
        d = self.d
        d.application(timeout=60)
        d.wait_until(lambda: d.exists("Đăng xuất", _BUTTON) or d.exists("Email / Tên đăng nhập", _TEXT),
                     "the sign-in form or the signed-in root", 40)
        if d.exists("Đăng xuất", _BUTTON):  # a journey before ended signed in
            self._sign_out()

    def _fault_sign_in(self):
        d = self.d
        d.fill_field("Email / Tên đăng nhập", FAULT_USER)
        d.fill_field("Mật khẩu", FAULT_PASSWORD)
        box = d.find(_CHECK_BOX, "Ghi nhớ đăng nhập")
        if not box.getState().contains(d.pyatspi.STATE_CHECKED):
            d.click(box)
        d.click(_BUTTON, "Đăng nhập")
        self._fault_signed_in()

    def _fault_signed_in(self):
        self.d.wait_for("Đăng xuất", _BUTTON, timeout=30)
        self.d.wait_for(FAULT_STUDENT, exact=False)

    def _still_running(self, what):
        if not self.run.program.running():
            raise StepFailed(f"the program ended after {what}")

    def _open_video(self):
        """From the course grid to the player of the long clip."""
        d = self.d
        d.click(_BUTTON, COURSE, timeout=30)
        # Chapter, lesson and video rows are list items that act as buttons.
        for row in (CHAPTER, LESSON, VIDEO):
            d.click(_ROW, row, exact=False, timeout=30)

    def _playing(self, since, timeout=60):
        """The stream's segments are served after `since` and the player plays: its play button has turned
        into "Tạm dừng" (a resume prompt on the way is answered with "Tiếp tục")."""
        d = self.d
        self.sim.wait_for_request(SEGMENT, since, status=SERVED, timeout=timeout)

        def playing():
            if d.exists("Tiếp tục xem?"):
                d.click(_BUTTON, "Tiếp tục")
            if d.exists(_RETRY_VIDEO, _BUTTON) or d.exists("Đóng", _BUTTON):
                raise StepFailed("the player shows its error card")
            return d.exists("Tạm dừng", _BUTTON)
        d.wait_until(playing, "the player to play", timeout)

    def _back_to_root(self):
        d = self.d
        for _ in range(4):
            if d.exists("Đăng xuất", _BUTTON):
                return
            back = d.click(_BUTTON, "Quay lại")
            # A click while the page still slides in is not taken: the loop clicks again.
            with contextlib.suppress(StepFailed):
                d.wait_until(lambda: atspi_tree.gone(back), "the page left behind to go", timeout=6)
        d.wait_for("Đăng xuất", _BUTTON)

    def _sign_out(self):
        self._back_to_root()
        self.d.click(_BUTTON, "Đăng xuất")
        self.sign_in_form_shown()

    def _stored_files_whole(self):
        """No file was set aside as unreadable, and the preferences and the cookie jar parse."""
        home = self.run.program.env["HOME"]
        corrupt, parsed = [], []
        for folder, _, names in os.walk(home):
            for name in names:
                path = os.path.join(folder, name)
                if ".corrupt-" in name:
                    corrupt.append(os.path.relpath(path, home))
                elif name in ("preferences.json", "cookies.json"):
                    with open(path, encoding="utf-8") as handle:
                        try:
                            json.load(handle)
                        except ValueError as error:
                            raise StepFailed(f"{path} does not parse: {error}")
                    parsed.append(name)
        if corrupt:
            raise StepFailed(f"stored files were unreadable after the kill: {corrupt}")
        if "preferences.json" not in parsed:
            raise StepFailed("no preferences file was written")

    def _preferences(self):
        """The stored preference values (key → {type, value})."""
        path = os.path.join(self.run.program.env["XDG_CONFIG_HOME"], "HLV", "HLV Zizer", "preferences.json")
        try:
            with open(path, encoding="utf-8") as handle:
                return json.load(handle).get("values", {})
        except (OSError, ValueError, AttributeError):
            return {}

    def _course_list_failed(self, message, fault, exact=True):
        """The course list shows its failure message with "Thử lại", and the program still runs."""
        self.d.wait_for("Thử lại", _BUTTON, timeout=30)
        self.d.wait_for(message, exact=exact)
        self._still_running(fault)

    def _retry_course_list(self):
        """With the fault cleared, "Thử lại" loads the course list."""
        self.sim.clear_faults()
        self.d.click(_BUTTON, "Thử lại")
        self.d.wait_for(COURSE, _BUTTON, timeout=30)

    def _resume_positions(self):
        return {key: value for key, value in self._preferences().items()
                if key.startswith("player.video_progress_ms.v1.")}

    # The fault journeys.

    def faults_in_the_course_list(self):
        """A course list slower than the request time-out, and one that is not JSON: each shows its message
        with "Thử lại", and the list loads once the fault clears."""
        d, sim, program = self.d, self.sim, self.run.program
        self._fault_start()
        normal_environment = program.environment_file
        with d.step("a course list slower than the time-out shows the time-out message"):
            # The simulator's environment allows 30 seconds; this start waits only a few.
            with open(normal_environment, encoding="utf-8") as handle:
                environment = json.load(handle)
            environment["hlv"]["timeout"] = SHORT_TIMEOUT_SECONDS
            short = os.path.join(os.path.dirname(normal_environment), "environment-short-timeout.json")
            with open(short, "w", encoding="utf-8") as handle:
                json.dump(environment, handle)
            program.environment_file = short
            try:
                self.run.restart_program()
            finally:
                program.environment_file = normal_environment
            self.sign_in_form_shown()
            sim.add_fault(method="GET", path=COURSE_LIST, action="delay", delayMs=4 * SHORT_TIMEOUT_SECONDS * 1000)
            self._fault_sign_in()
            self._course_list_failed(_TIME_OUT_TEXT, "a time-out")
        with d.step("Thử lại loads the list once the service answers"):
            self._retry_course_list()
        with d.step("a course list that is not JSON shows its message at the next start"):
            sim.add_fault(method="GET", path=COURSE_LIST, action="status", status=200,
                          body='[{"IDCourses": "101", "Name": ', contentType="application/json")
            self.run.restart_program()  # the normal time-out again; the session comes back from the keyring
            self._fault_signed_in()
            # The JSON reader's own complaint.
            self._course_list_failed("FormatException: ", "a malformed course list", exact=False)
        with d.step("Thử lại loads the list after the malformed one"):
            self._retry_course_list()
        with d.step("sign out"):
            self._sign_out()

    def faults_in_playback(self):
        """A play page without its stream token, a connection dropped in the middle of a segment and the
        service stopped during playback: the program keeps running and recovers when the fault clears."""
        d, sim = self.d, self.sim
        self._fault_start()
        with d.step("a play page without its stream token ends the web session on the sign-in form"):
            self._fault_sign_in()
            sim.add_fault(method="GET", path=PLAY_PAGE, action="status", status=200, times=-1,
                          body="<html><body><h1>Bài học</h1><p>Video đang được cập nhật.</p></body></html>",
                          contentType="text/html; charset=utf-8")
            since = sim.last_request()
            self._open_video()
            # The missing-token text asks for a new sign-in (the web session may have ended), so the player
            # signs the student out at once, forgetting the remembered credentials.
            self.sign_in_form_shown()
            sim.wait_for_request(PLAY_PAGE, since, faulted=True)
            self._still_running("a play page without a token")
            sim.clear_faults()
        with d.step("signed in again, the video plays on past a connection dropped in a segment"):
            self._fault_sign_in()
            before = self._resume_positions()
            since = sim.last_request()
            # Segments 2 and 3 hold seconds 4 to 8 of the clip.
            sim.add_fault(method="GET", path=DROPPED_SEGMENTS, action="close", times=2)
            self._open_video()
            sim.wait_for_request(DROPPED_SEGMENTS, since, faulted=True)
            self._still_running("a dropped segment")
            # Playback goes on past the dropped piece (a resume position of 10 s or more is saved), or offers
            # its retry, which plays.
            def past_the_drop():
                if d.exists("Xem từ đầu", _BUTTON):
                    d.click(_BUTTON, "Xem từ đầu")
                return d.exists(_RETRY_VIDEO, _BUTTON) or any(
                    value != before.get(key) and int(value.get("value", 0)) >= 10000
                    for key, value in self._resume_positions().items())
            d.wait_until(past_the_drop, "playback past the dropped segments", 60)
            if d.exists(_RETRY_VIDEO, _BUTTON):
                since = sim.last_request()
                d.click(_BUTTON, _RETRY_VIDEO)
                self._playing(since)
            sim.clear_faults()
        with d.step("the service stopped during playback: the player fails with its retry"):
            # Segments come slowly, so the stream is still being read when the service goes.
            self._back_to_root()
            sim.add_fault(method="GET", path=SEGMENT, action="delay", delayMs=700, times=-1)
            since = sim.last_request()
            self._open_video()
            self._playing(since)
            saved = self._resume_positions()
            sim.stop()
            try:
                # The engine skips the segments it can no longer fetch and reaches the end of the playlist;
                # the player takes that for the lost stream it is, its automatic retry cannot reach the
                # service either, and the card shows.
                d.wait_for(_RETRY_VIDEO, _BUTTON, timeout=90)
                d.wait_for(_UNREACHABLE_TEXT)
                self._still_running("the service stopping")
                # The position saved before the loss is kept, not taken for a finished video.
                lost = [key for key in saved if key not in self._resume_positions()]
                if lost:
                    raise StepFailed(f"the saved positions {lost} went with the lost stream")
            finally:
                if not sim.running():
                    sim.start()  # same port and state; the fault rules are gone with the old process
        with d.step("the service back, Thử lại (token mới) plays"):
            since = sim.last_request()
            d.click(_BUTTON, _RETRY_VIDEO)
            self._playing(since)
        with d.step("sign out"):
            self._sign_out()

    def kills_in_the_middle_of_writes(self):
        """SIGKILL in the middle of a preference write and of a resume save: the next start reads every stored
        file whole, signs in again from the remembered credentials and offers the saved position."""
        d, program = self.d, self.run.program
        self._fault_start()
        with d.step("kill the program in the middle of a theme change"):
            self._fault_sign_in()
            d.click(_BUTTON, "Giao diện:", exact=False)
            program.kill()
        with d.step("the next start reads its files whole and signs in from the remembered credentials"):
            program.start()
            self._fault_signed_in()
            self._stored_files_whole()
        with d.step("kill the program in the middle of a resume save"):
            since = self.sim.last_request()
            self._open_video()
            self._playing(since)
            d.wait_until(lambda: self._resume_positions(), "a saved resume position", 60)
            program.kill()
        with d.step("the next start reads its files whole and offers the saved position"):
            saved = self._resume_positions()
            program.start()
            self._fault_signed_in()
            self._stored_files_whole()
            if not saved or self._resume_positions() != saved:
                raise StepFailed(f"the resume positions changed across the kill: {saved} → "
                                 f"{self._resume_positions()}")
            since = self.sim.last_request()
            self._open_video()
            d.wait_for("Tiếp tục xem?", timeout=60)
            self._playing(since)
        with d.step("sign out"):
            self._sign_out()
