#!/usr/bin/python3
"""The end-to-end journeys: the real HLV_Zizer program against the course-service simulator, driven through
the desktop accessibility tree as a student (or a screen reader) would.

The journeys share one run (desktop, simulator, program) and go in order, each starting where the one before
it left the program. Screenshots of every step go under --output; the closing line counts the journeys.
Usage: journeys.py --simulator SIM --program PROGRAM --output DIR [--only NAME...]
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from hlv_steps import Program, Run, StepFailed, atspi_tree  # noqa: E402
from fault_journeys import FaultJourneys  # noqa: E402

USER = "hocvien@hlv.vn"
USER_ID = "1001"
PASSWORD = "hocvien123"
CHANGED_PASSWORD = "matkhau-moi-1"
RECOVERED_PASSWORD = "khoiphuc-2"
STUDENT_NAME = "Nguyễn Văn An"

# The demo account's enrolled courses (the seventh course of the catalogue is not one of them), the lesson the
# search looks for and its long video (10:30, so a journey never reaches its end). The lesson's course is one
# whose figures no profile check reads: every opening of a video uses one of its views.
ENROLLED = ["Tiếng Anh giao tiếp cơ bản", "Luyện thi IELTS 6.5+", "Lập trình Python cho người mới bắt đầu",
            "Kỹ năng thuyết trình tự tin", "Toán tư duy lớp 5", "Tiếng Nhật sơ cấp N5"]
NOT_ENROLLED = "Kế toán doanh nghiệp thực hành"
LESSON = "Bài 3: Mẫu câu です"
LONG_VIDEO = "Buổi học dài: giới thiệu bản thân"
LONG_VIDEO_ROW = "Video 1: " + LONG_VIDEO + " (10:30)"
TIME_PILL = r"(\d+):(\d\d) / 10:3\d"

# The two long videos (10:30) of two courses that the "Tiếp tục học" journey watches part way: course, chapter,
# lesson and video row as the pages name them, and the video's name.
CONTINUE_VIDEOS = [
    ("Tiếng Nhật sơ cấp N5", "Chương 2: Ngữ pháp nhập môn", "Bài 3: Mẫu câu です", LONG_VIDEO),
    ("Tiếng Anh giao tiếp cơ bản", "Chương 2: Mua sắm và ăn uống", "Bài 4: Gọi món ở nhà hàng",
     "Hội thoại dài ở nhà hàng"),
]
CONTINUE_LIST = "Tiếp tục học"

# Accessible roles as AT-SPI names them. Qt 6.4 shows the rows of lists (ItemDelegate) as list items, whatever
# role they declare; like every button of the app they forward a screen reader's press as a click.
# The profile's password fields and the recovery's, by their labels.
CHANGE_FIELDS = ["Mật khẩu cũ", "Mật khẩu mới", "Xác nhận lại"]
RECOVERY_FIELDS = ["Mật khẩu mới", "Nhập lại mật khẩu mới"]

TEXT, PASSWORD_TEXT, BUTTON, CHECK_BOX, LABEL, TAB, ROW = \
    "text", "password text", "push button", "check box", "label", "page tab", "list item"


class Journeys(FaultJourneys):
    def __init__(self, run, package_config=None):
        self.run = run
        self.package_config = package_config
        self.d = run.driver
        self.sim = run.simulator
        self.secrets = run.secrets
        for value, what in ((PASSWORD, "password"), (CHANGED_PASSWORD, "changed password"),
                            (RECOVERED_PASSWORD, "recovered password")):
            self.secrets.add(value, what)
        # The account's password as the service has it now; the journeys that change it say so.
        self.password = PASSWORD

    # Shared moves.

    def sign_in(self, user, password, remember):
        d = self.d
        d.fill_field("Email / Tên đăng nhập", user)
        d.fill_field("Mật khẩu", password)
        if remember:
            box = d.find(CHECK_BOX, "Ghi nhớ đăng nhập")
            if not box.getState().contains(d.pyatspi.STATE_CHECKED):
                d.click(box)
        d.click(BUTTON, "Đăng nhập")
        self.signed_in_root_shown()

    def signed_in_root_shown(self):
        """The signed-in root: its header's sign-out and profile buttons and the student's name."""
        d = self.d
        d.wait_for("Đăng xuất", BUTTON, timeout=30)
        d.wait_for("Hồ sơ", BUTTON)
        d.wait_for(STUDENT_NAME, exact=False)

    def use_known_password(self):
        """The account's password set to the journeys' first one (a journey before may have set another)."""
        self.sim.control("PUT", f"users/{USER_ID}", {"password": PASSWORD})
        self.password = PASSWORD

    def sign_in_form_shown(self):
        return self.d.field("Email / Tên đăng nhập", timeout=30)

    def signed_out_start(self):
        """After a program start: the sign-in form, signing out first when remembered credentials (left by a
        journey that failed half-way) signed the program in."""
        d = self.d
        d.wait_until(lambda: d.exists("Email / Tên đăng nhập", TEXT) or d.exists("Đăng xuất", BUTTON),
                     "the sign-in form or the signed-in root", timeout=40)
        if d.exists("Đăng xuất", BUTTON):
            d.click(BUTTON, "Đăng xuất")
        return self.sign_in_form_shown()

    def player_time(self):
        """The player's position in seconds, read from its time pill. The pointer moves over the video first
        (a quarter in from the window's left, where the video lies in every layout): a real move brings the
        controls, and the pill with them, back while the video plays."""
        d = self.d
        window = d.window_extents()
        x, y = window.x + window.width // 4, window.y + window.height // 2
        shown = []

        def pill_shown():
            d.move_pointer(x, y)
            d.move_pointer(x + 3, y + 3)
            shown[:] = d.matching(LABEL, TIME_PILL)
            return bool(shown)

        d.wait_until(pill_shown, "the player's time pill")
        minutes, seconds = re.fullmatch(TIME_PILL, shown[0].name).groups()
        return int(minutes) * 60 + int(seconds)

    def play_long_video(self, offered_position):
        """Search → the lesson → its long video plays, advancing. A position an earlier journey left is
        offered first: `offered_position` is the prompt's button to answer it with."""
        d = self.d
        d.key("ctrl+f")
        d.find(TEXT, "Tìm khóa học, bài học hoặc video")
        d.type("mau cau")
        d.wait_gone("Đang tải thêm nội dung khóa học…", timeout=30)
        d.click(ROW, LESSON)
        d.wait_gone("Kết quả tìm kiếm")
        d.press(d.find(ROW, LESSON))
        d.press(ROW, LONG_VIDEO_ROW)
        d.wait_for(LONG_VIDEO, LABEL, timeout=40)
        try:
            answer = d.find(BUTTON, offered_position, timeout=8)
        except StepFailed:
            answer = None
        if answer is not None:
            d.press(answer)
            d.wait_gone("Tiếp tục xem?")
        start = self.player_time()
        d.wait_until(lambda: self.player_time() >= start + 1, "the position to advance", timeout=40)

    # The journeys.

    def first_start_and_profile(self):
        """First start → sign in with "remember" → signed-in root → profile → password change → takeover
        notice → "Logout" → the form prefilled with the new password → sign in → sign out from the header
        forgets the credentials (a restart shows an empty form)."""
        d, sim = self.d, self.sim
        with d.step("first start shows the empty sign-in form"):
            self.run.program.start()
            field = self.sign_in_form_shown()
            if d.text_of(field):
                raise StepFailed(f"the user name field holds {d.text_of(field)!r} at the first start")
        with d.step("sign in with remember"):
            self.sign_in(USER, PASSWORD, remember=True)
        with d.step("open the profile"):
            d.click(BUTTON, "Hồ sơ")
            d.wait_for("Email: " + USER, LABEL)
            d.wait_for("Tổng lượt đã dùng: 2 (20%)", LABEL)
        with d.step("scroll to the last course's figures"):
            d.seek(LABEL, "Tổng lượt đã dùng: 5 (25%)")
        with d.step("a wrong old password is refused under the form"):
            d.press(TAB, "Đổi mật khẩu")
            d.field(CHANGE_FIELDS[2])
            d.fill_field(CHANGE_FIELDS[0], "sai-mat-khau")
            d.fill_field(CHANGE_FIELDS[1], CHANGED_PASSWORD)
            d.fill_field(CHANGE_FIELDS[2], CHANGED_PASSWORD)
            d.click(BUTTON, "Xác nhận")
            d.wait_for("Mật khẩu không đúng.")
        with d.step("the tabs keep the typed passwords"):
            d.press(TAB, "Khóa học")
            d.wait_for("Còn lại: 8", LABEL)
            d.press(TAB, "Đổi mật khẩu")
            fields = [d.field(label) for label in CHANGE_FIELDS]
            lengths = [len(d.text_of(f)) for f in fields]
            if lengths != [len("sai-mat-khau"), len(CHANGED_PASSWORD), len(CHANGED_PASSWORD)]:
                raise StepFailed(f"the password fields hold {lengths} characters after the tab switch")
        with d.step("change the password"):
            d.fill_field(CHANGE_FIELDS[0], PASSWORD)
            d.key("Return")  # the old field moves on to the new one
            d.click(d.field(CHANGE_FIELDS[2]))
            d.key("Return")  # Enter in the confirmation submits
            d.wait_for("Đổi mật khẩu thành công")
            self.password = CHANGED_PASSWORD
            d.wait_until(lambda: all(not d.text_of(d.field(label)) for label in CHANGE_FIELDS),
                         "the password fields to empty")
        with d.step("back to the signed-in root"):
            d.go_back(BUTTON, "Đăng xuất")
            self.signed_in_root_shown()
        with d.step("a takeover from another device ends the session with the notice"):
            sim.control("POST", "takeover", {"user": USER_ID})
            d.wait_for("Logout", BUTTON, timeout=40)  # the guard checks every 12 seconds
        with d.step("Logout leads to the form prefilled with the changed password"):
            d.click(BUTTON, "Logout")
            field = self.sign_in_form_shown()
            d.wait_until(lambda: d.text_of(field) == USER, "the remembered user name")
            password = d.field("Mật khẩu")
            if len(d.text_of(password)) != len(CHANGED_PASSWORD):
                raise StepFailed("the password field does not hold the changed password")
            d.click(BUTTON, "Đăng nhập")
            self.signed_in_root_shown()
        with d.step("sign out from the header"):
            d.click(BUTTON, "Đăng xuất")
            self.sign_in_form_shown()
        with d.step("a restart shows an empty form"):
            self.run.restart_program()
            field = self.sign_in_form_shown()
            if d.text_of(field) or d.exists("Đăng xuất", BUTTON):
                raise StepFailed("the credentials were not forgotten by the sign-out")

    def browse_and_play(self):
        """Course grid → search with and without accents → the lesson revealed in its course → its videos →
        play → a ten-second seek under a one-seek allowance → close and reopen with the resume prompt →
        continue → sign out. It starts the program with one seek allowed per opening, so that the allowance
        runs out after one press."""
        d, run = self.d, self.run
        one_seek = run.environment_with("environment-one-seek.json",
                                        seekPolicy={"maxSeekCount": 1, "minSeekIntervalMs": 400})
        with d.step("a start allowing one seek per opening; sign in with remember"):
            run.restart_program(one_seek)
            self.signed_out_start()
            self.sign_in(USER, self.password, remember=True)
        with d.step("the course grid shows the enrolled courses"):
            for name in ENROLLED:
                d.find(BUTTON, name, scroll=True)
            if d.exists(NOT_ENROLLED, BUTTON):
                raise StepFailed("a course the account is not enrolled in is on the grid")

        def results():
            return d.child_names(d.find("list", "Kết quả tìm kiếm"))

        def search(query):
            field = d.find(TEXT, "Tìm khóa học, bài học hoặc video")
            d.key("ctrl+a", "BackSpace")
            d.type(query)
            d.wait_until(lambda: d.text_of(field) == query, f"the query {query!r} in the field")
            d.find(None, LESSON)
            d.wait_gone("Đang tải thêm nội dung khóa học…")  # every course's contents are in the index
            return results()

        with d.step("Ctrl+F opens the search; a query with accents finds the lesson"):
            d.key("ctrl+f")
            accented = search("mẫu câu")
        with d.step("the same query without accents finds the same"):
            plain = search("mau cau")
            if plain != accented:
                raise StepFailed(f"with accents: {accented}; without: {plain}")
        with d.step("picking the lesson opens its course with the lesson revealed"):
            d.click(ROW, LESSON)
            d.wait_gone("Kết quả tìm kiếm")
            d.wait_for(ENROLLED[5])
            lesson = d.find(ROW, LESSON)
            d.wait_until(lambda: d.in_window(lesson), "the lesson row to be scrolled into the window")
        with d.step("the lesson, pressed as a screen reader does, lists its videos"):
            d.press(lesson)
            d.find(ROW, LONG_VIDEO_ROW)
        with d.step("the video, pressed as a screen reader does, plays: its time advances"):
            d.press(ROW, LONG_VIDEO_ROW)
            d.wait_for(LONG_VIDEO, LABEL, timeout=40)
            start = self.player_time()
            d.wait_until(lambda: self.player_time() >= start + 2, "the position to advance", timeout=40)
        with d.step("paused, +10 s moves the position and uses up the allowance"):
            self.player_time()  # the controls show
            d.click(BUTTON, "Tạm dừng")
            d.find(BUTTON, "Phát")
            before = self.player_time()
            d.click(BUTTON, "+10 giây")
            d.wait_until(lambda: self.player_time() >= before + 9, "the position to move 10 s on")
            # Qt 6.4 reports no disabled state for these buttons: their name says that they are used up.
            d.wait_until(lambda: len(d.nodes(BUTTON, "Hết lượt tua")) == 2,
                         "both ten-second buttons to read Hết lượt tua")
            if not 9 <= self.player_time() - before <= 11:
                raise StepFailed(f"the paused position moved from {before} s to {self.player_time()} s")
            watched = self.player_time()
        with d.step("closing and reopening the video offers to resume"):
            d.go_back(ROW, LONG_VIDEO_ROW)
            d.click(ROW, LONG_VIDEO_ROW)
            d.wait_for("Tiếp tục xem?", timeout=40)
            prompt = d.find(LABEL, "Bạn đã xem đến ", exact=False)
            match = re.fullmatch(r"Bạn đã xem đến (\d+):(\d\d)\. Bạn có muốn tiếp tục từ vị trí này không\?",
                                 prompt.name)
            if not match:
                raise StepFailed(f"the resume prompt reads {prompt.name!r}")
            offered = int(match.group(1)) * 60 + int(match.group(2))
            if abs(offered - watched) > 1:
                raise StepFailed(f"the prompt offers {offered} s; the video was left at {watched} s")
        with d.step("Tiếp tục, pressed as a screen reader does, plays on from there with a fresh allowance"):
            d.press(BUTTON, "Tiếp tục")
            d.wait_gone("Tiếp tục xem?")
            d.wait_until(lambda: self.player_time() >= offered + 1, "playback on from the saved position",
                         timeout=40)
            d.find(BUTTON, "+10 giây")
        with d.step("back to the grid and sign out"):
            d.go_back(ROW, LONG_VIDEO_ROW)
            d.go_back(ROW, LESSON)
            d.go_back(BUTTON, "Đăng xuất")
            d.click(BUTTON, "Đăng xuất")
            self.sign_in_form_shown()
        with d.step("a start with the usual environment"):
            run.restart_program()
            self.sign_in_form_shown()

    def continue_learning(self):
        """Two long videos of two courses watched part way → back home, "Tiếp tục học" lists both, the one
        watched last first, each card naming its video, its course and the time left → the other card opens
        its video, whose resume prompt offers the place it was left at, and "Tiếp tục" plays on from there."""
        d = self.d
        # Enough views of both courses for every opening on the way; the views left are put back at the end
        # (later journeys read course 101's on the profile).
        courses = (self.sim.control("GET", f"users/{USER_ID}") or {}).get("courses", {})
        views_before = {course: courses[course]["remaining"] for course in ("101", "106") if course in courses}
        self.sim.control("PUT", f"users/{USER_ID}", {"views": {"101": 99, "106": 99}})
        try:
            self._continue_learning()
        finally:
            self.sim.control("PUT", f"users/{USER_ID}", {"views": views_before})

    def _continue_learning(self):
        d = self.d
        with d.step("sign in"):
            if not self.run.program.running():
                self.run.program.start()
                d.application(timeout=60)
            self.signed_out_start()
            self.sign_in(USER, self.password, remember=False)

        def resumed_or_playing():
            """The player plays; a place kept from before (an earlier journey's) is taken with "Tiếp tục"."""
            if d.exists("Tiếp tục xem?"):
                d.press(BUTTON, "Tiếp tục")
                d.wait_gone("Tiếp tục xem?")
                return False
            return d.exists("Tạm dừng", BUTTON)

        left_at = {}
        for course, chapter, lesson, video in CONTINUE_VIDEOS:
            with d.step(f"{video}: played part way, then back home"):
                d.click(BUTTON, course, timeout=30)
                for row in (chapter, lesson, video):
                    d.click(ROW, row, exact=False, timeout=30)
                d.wait_for(video, LABEL, timeout=40)
                d.wait_until(resumed_or_playing, "the video to play", timeout=40)
                start = self.player_time()
                d.wait_until(lambda: self.player_time() >= max(start + 4, 8), "the position to advance",
                             timeout=40)
                left_at[video] = self.player_time()
                d.go_back(ROW, video, exact=False)
                d.go_back(ROW, lesson)
                d.go_back(BUTTON, "Đăng xuất")

        def cards():
            """The row's cards, left to right: (video, its node), named "<video>, khóa <course>, còn m:ss"."""
            found = []
            for course, _, _, video in CONTINUE_VIDEOS:
                for node in d.nodes(BUTTON, f"{video}, khóa {course}, còn ", exact=False):
                    found.append((node.queryComponent().getExtents(d.pyatspi.DESKTOP_COORDS).x, video, node))
            return [(video, node) for _, video, node in sorted(found, key=lambda item: item[0])]

        with d.step("home: Tiếp tục học lists both videos, the one watched last first"):
            d.find("list", CONTINUE_LIST, timeout=30, scroll=True)
            d.wait_until(lambda: len(cards()) == 2, "a card for each video")
            order = [video for video, _ in cards()]
            expected = [CONTINUE_VIDEOS[1][3], CONTINUE_VIDEOS[0][3]]
            if order != expected:
                raise StepFailed(f"the row reads {order}; expected {expected}")
            for video, node in cards():
                minutes, seconds = re.search(r"còn (\d+):(\d\d)$", node.name).groups()
                left = int(minutes) * 60 + int(seconds)
                if abs(630 - left_at[video] - left) > 2:
                    raise StepFailed(f"{node.name!r}: the video was left at {left_at[video]} s of 630 s")
        with d.step("the older card opens its video with the resume prompt at its place"):
            video = CONTINUE_VIDEOS[0][3]
            d.click(dict(cards())[video])
            d.wait_for("Tiếp tục xem?", timeout=40)
            prompt = d.find(LABEL, "Bạn đã xem đến ", exact=False)
            match = re.fullmatch(r"Bạn đã xem đến (\d+):(\d\d)\. Bạn có muốn tiếp tục từ vị trí này không\?",
                                 prompt.name)
            if not match:
                raise StepFailed(f"the resume prompt reads {prompt.name!r}")
            offered = int(match.group(1)) * 60 + int(match.group(2))
            if abs(offered - left_at[video]) > 1:
                raise StepFailed(f"the prompt offers {offered} s; the video was left at {left_at[video]} s")
        with d.step("Tiếp tục plays on from the saved place"):
            d.press(BUTTON, "Tiếp tục")
            d.wait_gone("Tiếp tục xem?")
            d.wait_until(lambda: self.player_time() >= offered + 1, "playback on from the saved position",
                         timeout=40)
            if self.player_time() > offered + 30:
                raise StepFailed(f"playback went on at {self.player_time()} s, far from {offered} s")
            # Long enough for a save of the new place (the player saves every 5 s of change).
            d.wait_until(lambda: self.player_time() >= offered + 7, "playback to go on", timeout=40)
        with d.step("back home the video just played leads the row; sign out"):
            d.go_back(BUTTON, "Đăng xuất")
            d.wait_until(lambda: [v for v, _ in cards()][:1] == [CONTINUE_VIDEOS[0][3]],
                         "the video just played to lead the row")
            d.click(BUTTON, "Đăng xuất")
            self.sign_in_form_shown()

    def video_notes(self):
        """Play the lesson's long video → move far on with the slider → N and two notes written with Enter →
        the first note's time brings playback back to it → a restart keeps both (the course page counts them,
        its notes page lists them) → a note opens its video at its moment, which the simulator sees asked for
        straight away → "Xuất Markdown" writes the expected file. The export goes to a path the test build
        takes from HLV_ZIZER_TEST_EXPORT_PATH instead of the desktop's file dialog."""
        d, run, sim = self.d, self.run, self.sim
        export = os.path.join(run.workdir, "ghi-chu.md")
        run.program.env["HLV_ZIZER_TEST_EXPORT_PATH"] = export
        notes = ["Chú ý: trợ từ lịch sự ở cuối câu", "Ôn lại phần tự giới thiệu"]
        segment = r"/khoa-hoc/stream/[^/]+/[^/]+/seg_(\d+)\.ts"

        def note_times():
            """The notes' times in the tab, in its (time) order, in seconds."""
            times = []
            for node in d.matching(BUTTON, r"Tua đến \d+:\d\d"):
                minutes, seconds = re.fullmatch(r"Tua đến (\d+):(\d\d)", node.name).groups()
                times.append(int(minutes) * 60 + int(seconds))
            return times

        def clock(seconds):
            return f"{seconds // 60}:{seconds % 60:02d}"

        try:
            with d.step("a start that exports to a known file; sign in with remember"):
                run.restart_program()
                self.signed_out_start()
                self.sign_in(USER, self.password, remember=True)
            with d.step("the lesson's long video plays"):
                self.play_long_video("Xem từ đầu")  # this journey starts over
            with d.step("the slider moves playback far on"):
                self.player_time()  # the controls show
                d.click(BUTTON, "Tạm dừng")
                slider = d.find("slider", "Vị trí phát")
                box = d.reveal(slider)
                d._pointer_to(box.x + box.width * 85 // 100, box.y + box.height // 2, "click", "1")
                d.wait_until(lambda: self.player_time() >= 500, "the position to move past 8:20")
                d.click(BUTTON, "Phát")
            with d.step("N opens the notes tab; two notes are written with Enter"):
                d.key("n")
                field = d.field("Thêm ghi chú")
                d.type(notes[0])
                d.key("Return")
                d.find(LABEL, notes[0])
                d.wait_until(lambda: not d.text_of(field), "the field to empty")
                first = note_times()[0]
                d.wait_until(lambda: self.player_time() >= first + 4, "playback to go on")
                d.type(notes[1])
                d.key("Return")
                d.find(LABEL, notes[1])
                times = note_times()
                if len(times) != 2 or not first + 3 <= times[1] <= first + 30:
                    raise StepFailed(f"the notes are at {times}; the first was written at {first} s")
                second = times[1]
            with d.step("the first note's time brings playback back to it"):
                d.wait_until(lambda: self.player_time() >= second + 2, "playback past the second note")
                d.click(BUTTON, "Tua đến " + clock(first))
                d.wait_until(lambda: first <= self.player_time() <= first + 3,
                             f"the position back at the first note ({clock(first)})")
            with d.step("a restart keeps both notes: the course page counts them, its notes page lists them"):
                run.restart_program()
                self.signed_in_root_shown()
                d.click(BUTTON, ENROLLED[5], timeout=30)
                d.click(BUTTON, "Ghi chú của tôi (2)", timeout=30)
                rows = [d.find(ROW, f"{clock(t)} {text}") for t, text in zip((first, second), notes)]
            with d.step("a note opens its video at its moment, asked of the simulator at once"):
                since = sim.last_request()
                d.press(rows[0])
                d.wait_for(LONG_VIDEO, LABEL, timeout=40)
                wanted = first // 2  # two-second segments
                d.wait_until(lambda: any(int(re.fullmatch(segment, entry["path"]).group(1)) in
                                         (wanted - 1, wanted, wanted + 1)
                                         for entry in sim.requests(since).get("requests", [])
                                         if re.fullmatch(segment, entry.get("path", ""))),
                             f"the segment of {clock(first)} asked for", timeout=30)
                asked = [int(re.fullmatch(segment, entry["path"]).group(1))
                         for entry in sim.requests(since).get("requests", [])
                         if re.fullmatch(segment, entry.get("path", ""))]
                before = asked[:next(i for i, n in enumerate(asked) if abs(n - wanted) <= 1)]
                if len(before) > 40:
                    raise StepFailed(f"{len(before)} segments were played through before the note's moment")
                d.wait_until(lambda: first <= self.player_time() <= first + 5,
                             f"playback at the note's moment ({clock(first)})", timeout=30)
                if d.exists("Tiếp tục xem?"):
                    raise StepFailed("a note's moment was answered with the resume prompt")
            with d.step("Xuất Markdown writes the notes by lesson and video"):
                d.go_back(BUTTON, "Xuất Markdown")
                with contextlib.suppress(FileNotFoundError):
                    os.remove(export)
                d.click(BUTTON, "Xuất Markdown")
                d.wait_for("Đã xuất ghi chú ra " + export)
                with open(export, encoding="utf-8") as handle:
                    written = handle.read()
                expected = (f"# Ghi chú: {ENROLLED[5]}\n\n## {LESSON}\n\n### {LONG_VIDEO}\n\n"
                            f"- [{clock(first)}] {notes[0]}\n- [{clock(second)}] {notes[1]}\n")
                if written != expected:
                    raise StepFailed(f"the export reads:\n{written}\nexpected:\n{expected}")
            with d.step("back to the grid and sign out"):
                d.go_back(BUTTON, "Ghi chú của tôi (2)")
                d.go_back(BUTTON, "Đăng xuất")
                d.click(BUTTON, "Đăng xuất")
                self.sign_in_form_shown()
        finally:
            run.program.env.pop("HLV_ZIZER_TEST_EXPORT_PATH", None)
        with d.step("a start without the export path"):
            run.restart_program()
            self.sign_in_form_shown()

    def mini_player(self):
        """The lesson's long video plays → "Thu nhỏ" moves it into a window of its own, asked to stay on top,
        whose picture moves while the main window shows its placeholder → the main window goes back to the
        course grid and the video goes on there, its view time still reported → "Mở lại" in the small window
        brings the full player back at the same place, with no new token asked for."""
        d, run, sim = self.d, self.run, self.sim
        mini_name = "Trình phát thu nhỏ"

        def mini_window_id():
            found = subprocess.run(["xdotool", "search", "--name", "^" + re.escape(LONG_VIDEO) + "$"],
                                   env=d.env, capture_output=True, text=True, timeout=10)
            ids = found.stdout.split()
            return ids[0] if ids else None

        def grab(box):
            """The window's pixels (grey), straight from the X server."""
            return subprocess.run(
                ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", f"{box.width}x{box.height}",
                 "-i", f"{d.env['DISPLAY']}+{box.x},{box.y}", "-frames:v", "1", "-f", "rawvideo",
                 "-pix_fmt", "gray", "-"], env=d.env, capture_output=True, timeout=30).stdout

        with d.step("sign in; the lesson's long video plays"):
            run.restart_program()
            self.signed_out_start()
            self.sign_in(USER, self.password, remember=True)
            self.play_long_video("Tiếp tục")
        with d.step("Thu nhỏ: the video moves into a small window on top; the page shows the placeholder"):
            self.player_time()  # the controls show
            since = sim.last_request()
            entered_at = self.player_time()
            d.click(BUTTON, "Thu nhỏ")
            pane = d.find("panel", mini_name, timeout=20)
            d.wait_for("Đang phát trong cửa sổ thu nhỏ", LABEL)
            window = mini_window_id()
            if window is None:
                raise StepFailed("no window named after the video")
            state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=d.env, capture_output=True,
                                   text=True, timeout=10).stdout
            if "_NET_WM_STATE_ABOVE" not in state:
                raise StepFailed(f"the small window does not ask to stay on top: {state.strip()}")
            box = atspi_tree.extents(pane)
            if (box.width, box.height) != (400, 225):
                raise StepFailed(f"the small window opened at {box.width}x{box.height}")
            first = grab(box)
            d.wait_until(lambda: grab(box) != first, "the picture in the small window to move", timeout=20)
        with d.step("the main window goes back to the course grid; the video goes on, reporting its view time"):
            d.go_back(ROW, LONG_VIDEO_ROW)
            d.go_back(ROW, LESSON)
            d.go_back(BUTTON, "Đăng xuất")
            d.find(BUTTON, ENROLLED[0], scroll=True)
            at_home = sim.last_request()
            sim.wait_for_request(r"/viewtime/.*", at_home, timeout=25)
            d.find("panel", mini_name)
        with d.step("Mở lại in the small window: the full player, on from where it was, with no new token"):
            pane = d.find("panel", mini_name)
            box = atspi_tree.extents(pane)
            d.move_pointer(box.x + box.width // 2, box.y + box.height // 2)
            d.move_pointer(box.x + box.width // 2 + 3, box.y + box.height // 2 + 3)
            d.click(BUTTON, "Mở lại")
            d.wait_gone(mini_name)
            d.wait_for(LONG_VIDEO, LABEL, timeout=20)
            back_at = self.player_time()
            if back_at < entered_at + 5:
                raise StepFailed(f"the full player is at {back_at} s; the small window took it at {entered_at} s")
            if sim.find_request(r"/khoa-hoc/stream/.*/index\.m3u8", since) is not None:
                raise StepFailed("the stream was opened again on the way")
            if sim.find_request(r"/token-video-one.*", since) is not None:
                asked = [f'#{entry.get("seq")} {entry.get("path")}'
                         for entry in (sim.requests(since) or {}).get("requests", []) if "seg_" not in entry.get("path")]
                raise StepFailed("a new video token was asked for on the way; the requests since Thu nhỏ: "
                                 + ", ".join(asked))
        with d.step("back from the player (opened again over the grid) and sign out"):
            d.go_back(BUTTON, "Đăng xuất")
            d.click(BUTTON, "Đăng xuất")
            self.sign_in_form_shown()

    def password_recovery(self):
        """The password recovery from the sign-in screen, then a sign-in with the new password."""
        d, sim = self.d, self.sim
        with d.step("open the recovery from the sign-in form"):
            d.click(BUTTON, "Quên mật khẩu?")
            d.wait_for("Nhập email tài khoản")
        with d.step("ask for a code"):
            d.fill_field("Email", "  " + USER.upper() + " ")
            d.click(BUTTON, "Gửi mã")
            d.wait_for("Nhập mã xác thực")
        with d.step("type the mailed code"):
            code = (sim.control("GET", "mail/last?email=" + USER) or {}).get("code", "")
            if len(code) != 6:
                raise StepFailed(f"the simulator mailed no code ({code!r})")
            self.secrets.add(code, "reset code")
            d.fill_field("Mã 6 ký tự", code.lower())
            d.key("Return")
            d.wait_for("Tạo mật khẩu mới")
        with d.step("set the new password"):
            d.fill_field(RECOVERY_FIELDS[0], RECOVERED_PASSWORD)
            d.fill_field(RECOVERY_FIELDS[1], RECOVERED_PASSWORD)
            d.click(BUTTON, "Đổi mật khẩu")
            field = self.sign_in_form_shown()
            d.wait_for("Đổi mật khẩu thành công. Hãy đăng nhập lại.")
            self.password = RECOVERED_PASSWORD
            d.wait_until(lambda: d.text_of(field) == USER, "the address in the user name field")
        with d.step("sign in with the new password"):
            d.click(d.field("Mật khẩu"))
            d.type(RECOVERED_PASSWORD)
            d.key("Return")
            self.signed_in_root_shown()
        with d.step("sign out"):
            d.click(BUTTON, "Đăng xuất")
            self.sign_in_form_shown()

    def faults_on_the_way(self):
        """A program killed in the middle of a sign-in starts again with its files whole; a failing course
        list on the profile shows its text and recovers with "Thử lại"; an unreadable change answer shows the
        change's generic message and keeps the typed texts."""
        d, sim, program = self.d, self.sim, self.run.program
        config = os.path.join(program.env["XDG_CONFIG_HOME"], "HLV", "HLV Zizer")
        with d.step("kill the program in the middle of a sign-in"):
            self.sign_in_form_shown()
            # The login is held and then dropped unanswered: a login the service completed after the kill would
            # register a newer session than the next start's and end it as a takeover.
            sim.add_fault(method="PUT", path="/halvenor/api/users/login", action="close", delayMs=4000)
            d.fill_field("Email / Tên đăng nhập", USER)
            d.fill_field("Mật khẩu", RECOVERED_PASSWORD)
            d.click(CHECK_BOX, "Ghi nhớ đăng nhập")
            d.click(BUTTON, "Đăng nhập")
            d.wait_for("Đang tải phiên...")
            program.kill()
            sim.clear_faults()
        with d.step("the next start reads its files whole"):
            program.start()
            self.sign_in_form_shown()
            corrupt = [name for name in os.listdir(config) if ".corrupt-" in name] if os.path.isdir(config) else []
            if corrupt:
                raise StepFailed(f"stored files were unreadable after the kill: {corrupt}")
            preferences = os.path.join(config, "preferences.json")
            if os.path.exists(preferences):
                with open(preferences, encoding="utf-8") as handle:
                    json.load(handle)
            self.sign_in(USER, RECOVERED_PASSWORD, remember=True)
        with d.step("a failing course list on the profile offers Thử lại"):
            sim.add_fault(method="GET", path="/halvenor/api/courses/users/.*", action="status", status=500,
                          times=-1)
            d.click(BUTTON, "Hồ sơ")
            d.wait_for("Thử lại", BUTTON)
            sim.clear_faults()
            d.click(BUTTON, "Thử lại")
            d.wait_for("Còn lại: 8", LABEL)
        with d.step("an unreadable change answer shows the generic message and keeps the texts"):
            sim.add_fault(method="PUT", path="/halvenor/api/users/changePassword", action="status", status=200,
                          body="{not json", contentType="application/json")
            d.press(TAB, "Đổi mật khẩu")
            d.fill_field(CHANGE_FIELDS[0], RECOVERED_PASSWORD)
            d.fill_field(CHANGE_FIELDS[1], CHANGED_PASSWORD)
            d.fill_field(CHANGE_FIELDS[2], CHANGED_PASSWORD)
            d.click(BUTTON, "Xác nhận")
            d.wait_for("Hệ thống đang có sự cố, xin hãy thử lại sau.")
            lengths = [len(d.text_of(d.field(label))) for label in CHANGE_FIELDS]
            if lengths != [len(RECOVERED_PASSWORD), len(CHANGED_PASSWORD), len(CHANGED_PASSWORD)]:
                raise StepFailed(f"the password fields hold {lengths} characters after the failure")
            sim.clear_faults()
        with d.step("back and sign out"):
            d.go_back(BUTTON, "Đăng xuất")
            d.click(BUTTON, "Đăng xuất")
            self.sign_in_form_shown()

    def mandatory_update_gate(self):
        """The feed offers a newer desktop build: at the next start the gate covers the window, "Cập nhật ngay"
        shows the update window, and declining the update ends the program. The feed is emptied afterwards and
        the program started again without the gate."""
        d, sim, run, program = self.d, self.sim, self.run, self.run.program
        with d.step("the feed offers a newer build"):
            package = "hlv-zizer-99.0.0.tar.gz"
            sim.put_bytes("packages/" + package, b"HLV Zizer 99.0.0 (a package the journey never installs)")
            sim.control("PUT", "appcast/linux", [{"version": "9900", "shortVersionString": "99.0.0",
                                                  "title": "HLV Zizer 99.0.0", "url": "/downloads/" + package,
                                                  "description": "<p>Bản cập nhật bắt buộc</p>"}])
        with d.step("a new start raises the gate over the sign-in form"):
            run.restart_program()
            d.wait_for("Cần cập nhật phiên bản mới", timeout=40)
            d.wait_for("Đã có phiên bản mới. Bạn phải cập nhật để tiếp tục sử dụng ứng dụng. "
                       "Nếu không cập nhật, ứng dụng sẽ thoát.")
            d.find(BUTTON, "Thoát ứng dụng")
        with d.step("only the gate is in the tree; the barrier takes a click; Cập nhật ngay shows the window"):
            for hidden in ("Quên mật khẩu?", "Đăng nhập"):
                if d.exists(hidden, BUTTON):
                    raise StepFailed(f"the form's {hidden!r} is reachable beneath the gate")
            window = d.window_extents()
            d._pointer_to(window.x + window.width // 2, window.y + window.height - 60, "click", "1")
            d.click(BUTTON, "Cập nhật ngay")
            d.wait_for("Phiên bản 99.0.0 đã sẵn sàng.", timeout=30)
            d.find(BUTTON, "Cài đặt")
            # The click on the covered form came before the one on the gate: had it gone through, the
            # recovery screen would show by now.
            if d.exists("Nhập email tài khoản"):
                raise StepFailed("a click went through the gate's barrier to the sign-in form")
        with d.step("an install that fails ends in the failure view, whose buttons work"):
            # A program run from its build folder has no install of its own to replace, and the offered build
            # is not signed: the install stops before anything is downloaded or unpacked.
            d.click(BUTTON, "Cài đặt")
            failed = "Chưa cài được bản cập nhật"
            d.wait_for(failed, timeout=30)
            d.click(BUTTON, "Thử lại")
            d.wait_for(failed, timeout=30)
            d.click(BUTTON, "Đóng")
            d.wait_gone(failed)
        with d.step("after the failure the gate's exit ends the program with status 0"):
            d.click(BUTTON, "Thoát ứng dụng")
            status = program.wait_exit(30)
            if status != 0:
                raise StepFailed(f"the program ended with status {status}")
        with d.step("a new start: the gate again, and declining in the update window"):
            run.restart_program()
            d.click(BUTTON, "Cập nhật ngay", timeout=40)
            d.wait_for("Phiên bản 99.0.0 đã sẵn sàng.", timeout=30)
        with d.step("declining the update ends the program"):
            d.click(BUTTON, "Để sau")
            status = program.wait_exit(30)
            if status != 0:
                raise StepFailed(f"the program ended with status {status}")
            for line in ("DesktopUpdaterService: update available (mandatory)",
                         "DesktopUpdaterService: update declined by user — exit"):
                if line not in program.log_text():
                    raise StepFailed(f"the log lacks {line!r}")
        with d.step("a build without its update key starts without the gate"):
            environment = run.environment_with("environment-no-update-key.json")
            with open(environment, encoding="utf-8") as handle:
                keyless = json.load(handle)
            keyless["desktopUpdate"]["edPublicKey"] = ""
            with open(environment, "w", encoding="utf-8") as handle:
                json.dump(keyless, handle)
            run.restart_program(environment)
            self.sign_in_form_shown()
            d.wait_until(lambda: "DesktopUpdaterService: disabled (invalid or missing Linux feed/config)"
                         in program.log_text(), "the updater's disabled line", timeout=30)
            if d.exists("Cần cập nhật phiên bản mới"):
                raise StepFailed("the gate shows although no update could ever be verified")
        with d.step("with the feed emptied a new start shows no gate"):
            sim.control("PUT", "appcast/linux", [])
            checked = program.log_text().count("DesktopUpdaterService: update not available")
            run.restart_program()
            self.sign_in_form_shown()
            d.wait_until(lambda: program.log_text().count("DesktopUpdaterService: update not available") > checked,
                         "the start's update check", timeout=30)
            if d.exists("Cần cập nhật phiên bản mới"):
                raise StepFailed("the gate shows with no update offered")

    def gate_over_popups(self):
        """A gate that goes up while the student works: the search dialog open on the home screen closes, and
        neither Ctrl+F, Alt+Left nor Space reaches anything beneath the gate until it is answered."""
        d, sim, run, program = self.d, self.sim, self.run, self.run.program
        with d.step("the feed offers a newer build, answered late to the home screen's check"):
            if not program.running():
                program.start()
            self.use_known_password()
            self.signed_out_start()
            sim.control("PUT", "appcast/linux", [{"version": "9900", "shortVersionString": "99.0.0",
                                                  "title": "HLV Zizer 99.0.0",
                                                  "url": "/downloads/hlv-zizer-99.0.0.tar.gz"}])
            sim.add_fault(method="GET", path=".*/desktop/updates/linux", action="delay", delayMs=8000, times=1)
            self.sign_in(USER, self.password, remember=False)
        with d.step("the search dialog is open when the gate goes up"):
            d.key("ctrl+f")
            d.find(TEXT, "Tìm khóa học, bài học hoặc video")
            d.wait_for("Cần cập nhật phiên bản mới", timeout=40)
            d.wait_gone("Tìm khóa học, bài học hoặc video", TEXT)
        with d.step("no shortcut reaches beneath the gate"):
            # (Space and Enter belong to the gate's focused button: they answer the gate.)
            d.key("ctrl+f")
            d.key("alt+Left")
            d.key("Escape")
            d.find(BUTTON, "Thoát ứng dụng")
            if d.exists("Tìm khóa học, bài học hoặc video", TEXT) or d.exists("Đăng xuất", BUTTON):
                raise StepFailed("a key reached the window beneath the gate")
        with d.step("the gate's exit ends the program"):
            d.click(BUTTON, "Thoát ứng dụng")
            status = program.wait_exit(30)
            if status != 0:
                raise StepFailed(f"the program ended with status {status}")
            sim.clear_faults()
            sim.control("PUT", "appcast/linux", [])
            run.restart_program()
            self.sign_in_form_shown()

    def archive_copy_updates_itself(self):
        """A self-contained copy (the unpacked archive that `make package` builds), signed in with "remember",
        takes a mandatory update from the feed: it downloads and verifies the new archive, unpacks it beside
        itself, swaps it in, and the copy that starts in its place is the new one, still signed in."""
        d, sim, run = self.d, self.sim, self.run
        if not self.package_config:
            raise StepFailed("the run was not given the build's package configuration (--package-config)")
        base = os.path.join(run.workdir, "archive-copy")
        copy = None
        with d.step("an unpacked archive copy, signed in with remember", screenshot=False):
            if run.program.running():
                run.program.stop()
            sim.clear_faults()
            sim.control("PUT", "appcast/linux", [])
            self.use_known_password()
            shutil.rmtree(base, ignore_errors=True)
            built = subprocess.run(["cpack", "-G", "TGZ", "-B", os.path.join(base, "cpack"),
                                    "--config", self.package_config], capture_output=True, text=True)
            archives = [os.path.join(base, "cpack", name) for name in os.listdir(os.path.join(base, "cpack"))
                        if name.endswith(".tar.gz")] if built.returncode == 0 else []
            if len(archives) != 1:
                raise StepFailed(f"cpack made no archive:\n{built.stdout}\n{built.stderr}")
            for folder in ("installed", "new"):
                with tarfile.open(archives[0]) as archive:
                    archive.extractall(os.path.join(base, folder))
            top = os.listdir(os.path.join(base, "installed"))[0]
            copy_folder = os.path.join(base, "installed", top)
            # The update is this build with a mark of its own, so that the copy after the update can be told
            # from the one before it.
            with open(os.path.join(base, "new", top, "UPDATED-BUILD"), "w", encoding="utf-8") as mark:
                mark.write("99.0.0\n")
            update = os.path.join(base, "hlv-zizer-99.0.0-linux.tar.gz")
            with tarfile.open(update, "w:gz") as archive:
                archive.add(os.path.join(base, "new", top), arcname=top)
            with open(update, "rb") as handle:
                sim.put_bytes("packages/hlv-zizer-99.0.0-linux.tar.gz", handle.read(), "application/gzip")
            program = os.path.join(copy_folder, "bin", "HLV_Zizer")
            copy = Program(program, run.program.environment_file, run.program.env, run.output_dir)
            copy.start()
            d.application()
            self.signed_out_start()
            self.sign_in(USER, self.password, remember=True)
        try:
            with d.step("the feed offers a mandatory build; a new start raises the gate"):
                sim.control("PUT", "appcast/linux", [{"version": "9900", "shortVersionString": "99.0.0",
                                                      "title": "HLV Zizer 99.0.0",
                                                      "url": "/downloads/hlv-zizer-99.0.0-linux.tar.gz"}])
                copy.stop()
                copy.start()
                d.application()
                d.click(BUTTON, "Cập nhật ngay", timeout=40)
                d.wait_for("Phiên bản 99.0.0 đã sẵn sàng.", timeout=30)
            with d.step("Cài đặt: the copy replaces itself and ends"):
                # The feed moves on to nothing newer, as it would once this build is the latest.
                sim.control("PUT", "appcast/linux", [])
                d.click(BUTTON, "Cài đặt")
                status = copy.wait_exit(120)
                if status != 0:
                    raise StepFailed(f"the copy ended with status {status}")
                if not os.path.exists(os.path.join(copy_folder, "UPDATED-BUILD")):
                    raise StepFailed("the copy's folder does not hold the new build")
                leftovers = [name for name in os.listdir(os.path.join(base, "installed")) if name != top]
                if leftovers:
                    raise StepFailed(f"the update left {leftovers} beside the copy")
            with d.step("the new copy starts by itself, still signed in"):
                d.application(timeout=60)
                self.signed_in_root_shown()
                running = subprocess.run(["pgrep", "-f", program], capture_output=True, text=True).stdout.split()
                if not running:
                    raise StepFailed("no program runs from the copy's folder")
                d.click(BUTTON, "Đăng xuất")
                self.sign_in_form_shown()
        finally:
            sim.control("PUT", "appcast/linux", [])
            subprocess.run(["pkill", "-TERM", "-f", program], check=False)

    def no_secrets_in_logs(self):
        """Every password, cookie value, session id, device key, reset code and token seen on the way stays
        out of stderr and the log file."""
        d = self.d
        with d.step("collect the secrets and read the logs", screenshot=False):
            self.secrets.collect_from_simulator(self.sim, [USER])
            program = self.run.program
            if not os.path.exists(program.log_file):
                raise StepFailed(f"no log file at {program.log_file}")
            leaks = self.secrets.leaks(program.stderr_files + [program.log_file, program.log_file + ".1"])
            kinds = sorted({what.split(" of ")[0] for what in self.secrets.values.values()})
            print(f"    {len(self.secrets.values)} secrets checked: {', '.join(kinds)}", flush=True)
            if leaks:
                raise StepFailed("secrets in the logs:\n" + "\n".join(sorted(set(leaks))))


JOURNEYS = ["first_start_and_profile", "browse_and_play", "video_notes", "continue_learning", "mini_player",
            "password_recovery", "faults_on_the_way", "faults_in_the_course_list", "faults_in_playback",
            "kills_in_the_middle_of_writes",
            "mandatory_update_gate", "gate_over_popups", "archive_copy_updates_itself", "no_secrets_in_logs"]



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--package-config", help="the build's CPackConfig.cmake, for the archive copy's journey")
    args = parser.parse_args()
    # A time-out's SIGTERM still closes the run (desktop, simulator, program) on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(124))

    run = Run(args.simulator, args.program, args.output)
    passed, failed = [], []
    try:
        journeys = Journeys(run, args.package_config)
        for name in args.only or JOURNEYS:
            print(f"journey {name}", flush=True)
            try:
                getattr(journeys, name)()
                passed.append(name)
                print(f"journey {name}: passed", flush=True)
            except Exception as error:
                failed.append(name)
                print(f"journey {name}: FAILED\n{error}", flush=True)
                if not isinstance(error, StepFailed):
                    traceback.print_exc()
                # The next journey starts from a fresh program, signed out (the failed one may have left
                # remembered credentials behind).
                if run.program.running():
                    run.program.stop()
                if name != JOURNEYS[-1]:
                    run.program.start()
                    try:
                        journeys.signed_out_start()
                    except StepFailed as reason:
                        print(f"  (no signed-out start after the failure: {reason})", flush=True)
    finally:
        run.close()
    print(f"screenshots: {os.path.join(args.output, 'screenshots')}")
    print(f"{len(passed)} passed, {len(failed)} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
