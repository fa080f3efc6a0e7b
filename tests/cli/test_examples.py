#!/usr/bin/env python3
"""The integration examples shipped with tarnwick-probe, read by the programs that
consume them: Icinga 2 (icinga2 daemon -C), Nagios 4 (nagios4 -v), systemd
(systemd-analyze verify) and Prometheus (promtool check rules, promtool test rules).

Usage: test_examples.py [unittest arguments]
"""

import grp
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "packaging", "examples")
PROBE = os.environ.get("TARNWICK_PROBE", "tarnwick-probe")


def tool(name, package):
    # Both programs live in /usr/sbin, which a normal user's PATH leaves out.
    path = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if path is None:
        raise AssertionError("%s is not installed (Debian package %s)" % (name, package))
    return path


def example(name):
    return os.path.join(EXAMPLES, name)


# What every Nagios object file of the tests needs besides the checks: a period of
# all days, a contact that is never told, a command that does nothing.
NAGIOS_BASICS = """
define timeperiod {
 timeperiod_name always
 alias Always
""" + "".join(" %s 00:00-24:00\n" % day for day in [
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"]) + """}
define command {
 command_name nothing
 command_line /bin/true
}
define contact {
 contact_name ops
 host_notifications_enabled 0
 service_notifications_enabled 0
 host_notification_period always
 service_notification_period always
 host_notification_options n
 service_notification_options n
 host_notification_commands nothing
 service_notification_commands nothing
}
"""
NAGIOS_COMMON = (" max_check_attempts 1\n check_period always\n contacts ops\n"
                 " notification_interval 0\n notification_period always\n")


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tw-examples-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.user = pwd.getpwuid(os.geteuid()).pw_name
        self.group = grp.getgrgid(os.getegid()).gr_name

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def check(self, argv, env=None, quiet=False):
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                           env=dict(os.environ, **(env or {})))
        out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, out)
        if quiet:
            self.assertEqual(p.stderr.decode(), "", out)  # warnings do not change the status
        return out


class Icinga(Base):
    def validate(self, command_file):
        icinga2 = tool("icinga2", "icinga2-bin")
        conf = self.write("icinga2.conf", """
include "%s"
object Host "fs1" {
  check_command = "tarnwick"
  address = "192.0.2.10"
}
apply Service "drives" {
  check_command = "tarnwick"
  vars.tarnwick_warning = "15%%"
  vars.tarnwick_critical = "5%%"
  vars.tarnwick_authentication_file = "/etc/icinga2/tarnwick.auth"
  assign where host.name == "fs1"
}
""" % command_file)
        cache = os.path.join(self.dir, "cache")
        os.mkdir(cache)
        # Its own user and a cache of its own, so that it runs as anyone and writes nowhere else.
        return self.check([icinga2, "daemon", "-C", "-c", conf, "-DConfiguration.CacheDir=" + cache],
                          env={"ICINGA2_USER": self.user, "ICINGA2_GROUP": self.group})

    def test_the_check_command_validates(self):
        out = self.validate(example("tarnwick.conf"))
        self.assertIn("Instantiated 1 CheckCommand", out)
        self.assertIn("Instantiated 1 Service", out)

    def test_a_broken_check_command_would_be_seen(self):
        with open(example("tarnwick.conf")) as f:
            text = f.read().replace('"-w" = {', '"-w" = {{', 1)
        # Refused by icinga2 itself, not for want of the program.
        with self.assertRaisesRegex(AssertionError, "Config validation failed"):
            self.validate(self.write("broken.conf", text))


class Nagios(Base):
    def test_the_command_definitions_validate(self):
        nagios4 = tool("nagios4", "nagios4-core")
        common = NAGIOS_COMMON
        objects = self.write("objects.cfg", NAGIOS_BASICS + """
define host {
 host_name fs1
 address 192.0.2.10
 %s}
define service {
 host_name fs1
 service_description Drives
 check_command check_tarnwick!15%%!5%%
 check_interval 5
 retry_interval 1
 %s}
define service {
 host_name fs1
 service_description Drives with a logon
 check_command check_tarnwick_auth!15%%!5%%
 check_interval 5
 retry_interval 1
 %s}
""" % (common, common, common))
        d = self.dir
        main = self.write("nagios.cfg", "\n".join([
            "cfg_file=" + example("tarnwick-nagios.cfg"), "cfg_file=" + objects,
            "check_result_path=" + d, "lock_file=%s/nagios.lock" % d,
            "temp_file=%s/nagios.tmp" % d, "status_file=%s/status.dat" % d,
            "log_file=%s/nagios.log" % d, "nagios_user=" + self.user,
            "nagios_group=" + self.group, "illegal_macro_output_chars=`~$&|'\"<>", ""]))
        out = self.check([nagios4, "-v", main])
        self.assertIn("Total Warnings: 0", out)
        self.assertIn("Total Errors:   0", out)


class Systemd(Base):
    def test_the_service_and_timer_verify(self):
        analyze = tool("systemd-analyze", "systemd")
        # A root of its own: the program at the path the service names, and the
        # system's units that the timer and service depend on.
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "usr", "bin"))
        shutil.copy(PROBE, os.path.join(root, "usr", "bin", "tarnwick-probe"))
        units = os.path.join(root, "etc", "systemd", "system")
        os.makedirs(units)
        for name in ["tarnwick-probe.service", "tarnwick-probe.timer"]:
            shutil.copy(example(name), units)
        shutil.copytree("/usr/lib/systemd/system", os.path.join(root, "usr", "lib", "systemd",
                                                                "system"), symlinks=True)
        self.check([analyze, "verify", "--man=no", "--root=" + root, "tarnwick-probe.service",
                    "tarnwick-probe.timer"], quiet=True)


class Prometheus(Base):
    def test_the_alert_and_recording_rules_check_and_work_as_meant(self):
        promtool = tool("promtool", "prometheus")
        for rules, tests, count in [("tarnwick-alerts.yml", "tarnwick-alerts.test.yml", 8),
                                    ("tarnwick-records.yml", "tarnwick-records.test.yml", 4)]:
            out = self.check([promtool, "check", "rules", example(rules)])
            self.assertIn("SUCCESS: %d rules found" % count, out)
            self.check([promtool, "test", "rules", os.path.join(HERE, tests)])

    def test_the_alertmanager_configuration_checks(self):
        amtool = tool("amtool", "prometheus-alertmanager")
        out = self.check([amtool, "check-config", example("tarnwick-alertmanager.yml")])
        self.assertIn("2 inhibit rules", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
