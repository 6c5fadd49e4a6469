#!/usr/bin/python3
"""The end-to-end journeys: the real HLV_Zizer program against the course-service simulator, driven through
the desktop accessibility tree as a student (or a screen reader) would.

The journeys share one run (desktop, simulator, program) and go in order, each starting where the one before
it left the program. Screenshots of every step go under --output; the closing line counts the journeys.
Usage: journeys.py --simulator SIM --program PROGRAM --output DIR [--only NAME...]
"""
import argparse
import json
import os
import signal
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from hlv_steps import Run, StepFailed  # noqa: E402
from fault_journeys import FaultJourneys  # noqa: E402

USER = "hocvien@hlv.vn"
USER_ID = "1001"
PASSWORD = "hocvien123"
CHANGED_PASSWORD = "matkhau-moi-1"
RECOVERED_PASSWORD = "khoiphuc-2"
STUDENT_NAME = "Nguyễn Văn An"

# Accessible roles as AT-SPI names them.
TEXT, PASSWORD_TEXT, BUTTON, CHECK_BOX, LABEL, TAB = \
    "text", "password text", "push button", "check box", "label", "page tab"


class Journeys(FaultJourneys):
    def __init__(self, run):
        self.run = run
        self.d = run.driver
        self.sim = run.simulator
        self.secrets = run.secrets
        for value, what in ((PASSWORD, "password"), (CHANGED_PASSWORD, "changed password"),
                            (RECOVERED_PASSWORD, "recovered password")):
            self.secrets.add(value, what)

    # Shared moves.

    def sign_in(self, user, password, remember):
        d = self.d
        d.fill(TEXT, "Email / Tên đăng nhập", user)
        d.fill(PASSWORD_TEXT, None, password)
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

    def sign_in_form_shown(self):
        return self.d.find(TEXT, "Email / Tên đăng nhập", timeout=30)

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
            d.click(TAB, "Đổi mật khẩu")
            d.find(PASSWORD_TEXT, None, index=2)
            d.fill(PASSWORD_TEXT, None, "sai-mat-khau", index=0)
            d.fill(PASSWORD_TEXT, None, CHANGED_PASSWORD, index=1)
            d.fill(PASSWORD_TEXT, None, CHANGED_PASSWORD, index=2)
            d.click(BUTTON, "Xác nhận")
            d.wait_for("Mật khẩu không đúng.")
        with d.step("the tabs keep the typed passwords"):
            d.click(TAB, "Khóa học")
            d.wait_for("Còn lại: 8", LABEL)
            d.click(TAB, "Đổi mật khẩu")
            fields = [d.find(PASSWORD_TEXT, None, index=i) for i in range(3)]
            lengths = [len(d.text_of(f)) for f in fields]
            if lengths != [len("sai-mat-khau"), len(CHANGED_PASSWORD), len(CHANGED_PASSWORD)]:
                raise StepFailed(f"the password fields hold {lengths} characters after the tab switch")
        with d.step("change the password"):
            d.fill(PASSWORD_TEXT, None, PASSWORD, index=0)
            d.key("Return")  # the old field moves on to the new one
            d.click(PASSWORD_TEXT, None, index=2)
            d.key("Return")  # Enter in the confirmation submits
            d.wait_for("Đổi mật khẩu thành công")
            d.wait_until(lambda: all(not d.text_of(d.find(PASSWORD_TEXT, None, index=i)) for i in range(3)),
                         "the password fields to empty")
        with d.step("back to the signed-in root"):
            d.click(BUTTON, "Quay lại")
            self.signed_in_root_shown()
        with d.step("a takeover from another device ends the session with the notice"):
            sim.control("POST", "takeover", {"user": USER_ID})
            d.wait_for("Logout", BUTTON, timeout=40)  # the guard checks every 12 seconds
        with d.step("Logout leads to the form prefilled with the changed password"):
            d.click(BUTTON, "Logout")
            field = self.sign_in_form_shown()
            d.wait_until(lambda: d.text_of(field) == USER, "the remembered user name")
            password = d.find(PASSWORD_TEXT, None)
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

    def password_recovery(self):
        """The password recovery from the sign-in screen, then a sign-in with the new password."""
        d, sim = self.d, self.sim
        with d.step("open the recovery from the sign-in form"):
            d.click(BUTTON, "Quên mật khẩu?")
            d.wait_for("Nhập email tài khoản")
        with d.step("ask for a code"):
            d.fill(TEXT, "Email", "  " + USER.upper() + " ")
            d.click(BUTTON, "Gửi mã")
            d.wait_for("Nhập mã xác thực")
        with d.step("type the mailed code"):
            code = (sim.control("GET", "mail/last?email=" + USER) or {}).get("code", "")
            if len(code) != 6:
                raise StepFailed(f"the simulator mailed no code ({code!r})")
            self.secrets.add(code, "reset code")
            d.fill(TEXT, "Mã 6 ký tự", code.lower())
            d.key("Return")
            d.wait_for("Tạo mật khẩu mới")
        with d.step("set the new password"):
            d.fill(PASSWORD_TEXT, None, RECOVERED_PASSWORD, index=0)
            d.fill(PASSWORD_TEXT, None, RECOVERED_PASSWORD, index=1)
            d.click(BUTTON, "Đổi mật khẩu")
            field = self.sign_in_form_shown()
            d.wait_for("Đổi mật khẩu thành công. Hãy đăng nhập lại.")
            d.wait_until(lambda: d.text_of(field) == USER, "the address in the user name field")
        with d.step("sign in with the new password"):
            d.click(PASSWORD_TEXT, None)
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
            d.fill(TEXT, "Email / Tên đăng nhập", USER)
            d.fill(PASSWORD_TEXT, None, RECOVERED_PASSWORD)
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
            d.click(TAB, "Đổi mật khẩu")
            d.fill(PASSWORD_TEXT, None, RECOVERED_PASSWORD, index=0)
            d.fill(PASSWORD_TEXT, None, CHANGED_PASSWORD, index=1)
            d.fill(PASSWORD_TEXT, None, CHANGED_PASSWORD, index=2)
            d.click(BUTTON, "Xác nhận")
            d.wait_for("Hệ thống đang có sự cố, xin hãy thử lại sau.")
            lengths = [len(d.text_of(d.find(PASSWORD_TEXT, None, index=i))) for i in range(3)]
            if lengths != [len(RECOVERED_PASSWORD), len(CHANGED_PASSWORD), len(CHANGED_PASSWORD)]:
                raise StepFailed(f"the password fields hold {lengths} characters after the failure")
            sim.clear_faults()
        with d.step("back and sign out"):
            d.click(BUTTON, "Quay lại")
            d.click(BUTTON, "Đăng xuất")
            self.sign_in_form_shown()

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


JOURNEYS = ["first_start_and_profile", "password_recovery", "faults_on_the_way",
            "faults_in_the_course_list", "faults_in_playback", "kills_in_the_middle_of_writes",
            "no_secrets_in_logs"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    # A time-out's SIGTERM still closes the run (desktop, simulator, program) on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(124))

    run = Run(args.simulator, args.program, args.output)
    passed, failed = [], []
    try:
        journeys = Journeys(run)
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
                # The next journey starts from a fresh program.
                if run.program.running():
                    run.program.stop()
                if name != JOURNEYS[-1]:
                    run.program.start()
    finally:
        run.close()
    print(f"screenshots: {os.path.join(args.output, 'screenshots')}")
    print(f"{len(passed)} passed, {len(failed)} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
