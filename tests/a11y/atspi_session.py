#!/usr/bin/python3
"""One whole signing session of the real program, read the way a screen reader
reads it: through AT-SPI, on a private D-Bus session bus and a private
accessibility bus, with every answer given from the keyboard (xdotool).

Starts, in this order: a session bus, the accessibility bus (at-spi-bus-launcher,
which activates the registry), the reference signing service with one session,
and korvanta-signer with that session's sign URL against the stand-in module.
Then: waits for the PIN prompt and records the tree there, optionally cancels
it with Escape and answers the retry question with Return, types the PIN and
Return, records the tree at the success box and dismisses it with Return.
Every text insertion and announcement the program raises is recorded too.

Writes what it saw as JSON (--out) for the test to judge; exits non-zero only
when the session could not be driven to its end. Stops everything it started.

  atspi_session.py --bin DIR --work DIR --out FILE --pin-caption TEXT
                   --success-caption TEXT [--retry-caption TEXT --cancel-first]
                   [--document-name TEXT] [--timeout SECONDS]
"""

import argparse
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse
import urllib.request

PIN = "123456"
UPDATE_URL = "https://downloads.korvanta.example/signer?a=1&b=2"
# The states worth reading out, by the name a test looks for.
STATES = [("focused", "FOCUSED"), ("focusable", "FOCUSABLE"), ("default", "IS_DEFAULT"), ("showing", "SHOWING"),
          ("editable", "EDITABLE"), ("multi_line", "MULTI_LINE"), ("read_only", "READ_ONLY")]


class Failure(Exception):
    pass


class Processes:
    """What this script started, stopped in reverse order at the end."""

    def __init__(self):
        self.started = []

    def start(self, name, args, env, stdout):
        # A group of its own: what a helper starts (the registry under the
        # accessibility bus) goes with it.
        proc = subprocess.Popen(args, env=env, stdout=stdout, stderr=subprocess.STDOUT, start_new_session=True)
        self.started.append((name, proc))
        return proc

    def stop_all(self):
        for name, proc in reversed(self.started):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            # A helper's own children (the accessibility bus, the registry).
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def read_line(proc, pattern_start, timeout):
    """The first stdout line of proc that starts with pattern_start."""
    deadline = time.monotonic() + timeout
    buffered = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            buffered += chunk
            for line in buffered.decode(errors="replace").splitlines():
                if line.startswith(pattern_start):
                    return line
        elif proc.poll() is not None:
            break
    raise Failure("no line starting with %r (got %r)" % (pattern_start, buffered.decode(errors="replace")))


def wait_for(what, condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise Failure("timed out waiting for " + what)


def start_buses(procs, work):
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = runtime
    bus = procs.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                      subprocess.PIPE)
    address = read_line(bus, "unix:", 20).strip()
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    # Without DISPLAY the launcher leaves the X root window alone: another
    # program on the shared test display must not find this bus there.
    launcher_env = {k: v for k, v in env.items() if k != "DISPLAY"}
    log = open(os.path.join(work, "at-spi-bus-launcher.log"), "wb")
    procs.start("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], launcher_env,
                log)

    def a11y_address():
        answer = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env, capture_output=True,
                                text=True)
        return answer.stdout.strip() if answer.returncode == 0 else ""

    env["AT_SPI_BUS_ADDRESS"] = wait_for("the accessibility bus", a11y_address, 20, 0.1)
    env.pop("NO_AT_BRIDGE", None)
    return env


def start_service(procs, args, work, env):
    key = os.path.join(work, "standin-key.der")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-outform", "DER", "-out", key],
                   check=True)
    parsed = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", key], check=True, capture_output=True,
                            text=True).stdout
    private_hex = next(line.rsplit(":", 1)[1] for line in parsed.splitlines() if "OCTET STRING" in line)
    with open(os.path.join(work, "standin.key"), "w") as out:
        out.write(private_hex + "\n")
    public = os.path.join(work, "public.der")
    subprocess.run(["openssl", "ec", "-inform", "DER", "-in", key, "-pubout", "-outform", "DER", "-out", public],
                   check=True, capture_output=True)
    with open(os.path.join(work, "standin.conf"), "w") as out:
        out.write("pin=%s\nkey_file=%s\n" % (PIN, os.path.join(work, "standin.key")))

    command = [os.path.join(args.bin, "korvanta-reference-service"), "--listen", "http://127.0.0.1:0", "--session",
               "a11y-session,a11y-bearer", "--public-key", public, "--ready-after", "2"]
    if args.document_name is not None:
        command += ["--document-name", args.document_name]
    if args.update:
        command += ["--update-url", UPDATE_URL, "--update-below", "99.0"]
    service = procs.start("service", command, env, subprocess.PIPE)
    return read_line(service, "listening on ", 30).split()[2]


def atspi_env(env):
    for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
        os.environ[name] = env[name]
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    Atspi.init()
    return Atspi


class Reader:
    """What AT-SPI says about the program's objects."""

    def __init__(self, Atspi, pid):
        self.Atspi = Atspi
        self.pid = pid

    def application(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def windows(self):
        app = self.application()
        if app is None:
            return []
        return [w for w in (app.get_child_at_index(i) for i in range(app.get_child_count())) if w is not None]

    def window(self, name):
        for w in self.windows():
            if w.get_name() == name and w.get_state_set().contains(self.Atspi.StateType.SHOWING):
                return w
        return None

    def describe(self, obj):
        """One object as a screen reader gets it."""
        Atspi = self.Atspi
        info = {"role": obj.get_role_name(), "name": obj.get_name() or ""}
        states = obj.get_state_set()
        info["states"] = [s for s, state in STATES if states.contains(getattr(Atspi.StateType, state))]
        interfaces = obj.get_interfaces()
        info["interfaces"] = list(interfaces)
        if "Text" in interfaces:
            count = Atspi.Text.get_character_count(obj)
            info["text"] = Atspi.Text.get_text(obj, 0, count)
        if "Value" in interfaces:
            info["value"] = [Atspi.Value.get_minimum_value(obj), Atspi.Value.get_current_value(obj),
                             Atspi.Value.get_maximum_value(obj)]
        if "Hypertext" in interfaces:
            links = []
            for i in range(Atspi.Hypertext.get_n_links(obj)):
                link = Atspi.Hypertext.get_link(obj, i)
                links.append({"uri": link.get_uri(0), "start": link.get_start_index(),
                              "end": link.get_end_index()})
            info["links"] = links
        return info

    def lines(self, obj):
        """The text line by line, as a screen reader walks it."""
        Atspi = self.Atspi
        count = Atspi.Text.get_character_count(obj)
        lines, offset = [], 0
        while offset < count:
            unit = Atspi.Text.get_string_at_offset(obj, offset, Atspi.TextGranularity.LINE)
            if unit.end_offset <= offset:
                break
            lines.append(unit.content)
            offset = unit.end_offset
        return lines

    def find(self, obj, role):
        if obj.get_role_name() == role:
            return obj
        for i in range(obj.get_child_count()):
            child = obj.get_child_at_index(i)
            found = self.find(child, role) if child is not None else None
            if found is not None:
                return found
        return None

    def focused(self, obj):
        if obj.get_state_set().contains(self.Atspi.StateType.FOCUSED):
            return obj
        for i in range(obj.get_child_count()):
            child = obj.get_child_at_index(i)
            found = self.focused(child) if child is not None else None
            if found is not None:
                return found
        return None

    def tree(self, obj, depth=0, limit=30):
        node = self.describe(obj)
        children = []
        if depth < limit:
            for i in range(obj.get_child_count()):
                child = obj.get_child_at_index(i)
                if child is not None:
                    children.append(self.tree(child, depth + 1, limit))
        node["children"] = children
        return node


def press(keys, window_name):
    """Keys typed on the keyboard into the named window (xdotool)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % window_name],
                           capture_output=True, text=True).stdout.split()
    if found:
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], capture_output=True, timeout=10)
    for key in keys:
        if key.startswith("type:"):
            subprocess.run(["xdotool", "type", "--delay", "20", key[5:]], check=True, timeout=30)
        else:
            subprocess.run(["xdotool", "key", key], check=True, timeout=30)


def run(args, procs, seen):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = start_buses(procs, work)
    base = start_service(procs, args, work, env)
    seen["service"] = base
    Atspi = atspi_env(env)

    app_env = dict(env)
    app_env.update({
        "QMOD_LIBRARY": os.path.join(args.bin, "qmod.so"),
        "QMOD_STANDIN_CONFIG": os.path.join(work, "standin.conf"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "GSETTINGS_BACKEND": "memory",
    })
    url = "korvanta-signer:?token=a11y-session&jwt=a11y-bearer&api=" + urllib.parse.quote(base, safe="")
    app_log = open(os.path.join(work, "app.out"), "wb")
    app = procs.start("korvanta-signer", [os.path.join(args.bin, "korvanta-signer"), url], app_env, app_log)
    reader = Reader(Atspi, app.pid)

    events = seen["events"]

    def on_event(event):
        try:
            source = event.source
            if source is None or source.get_process_id() != app.pid:
                return
            any_data = event.any_data if isinstance(event.any_data, str) else None
            events.append({"type": event.type, "role": source.get_role_name(), "name": source.get_name() or "",
                           "detail1": event.detail1, "detail2": event.detail2, "text": any_data})
        except Exception as error:  # an object gone by the time it is asked
            events.append({"type": event.type, "error": str(error)})

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:text-changed:insert", "object:announcement"):
        listener.register(kind)

    from gi.repository import GLib
    context = GLib.MainContext.default()

    def pump_until(what, condition, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while context.pending():
                context.iteration(False)
            value = condition()
            if value:
                return value
            if app.poll() is not None:
                raise Failure("the program ended (status %s) while waiting for %s" % (app.returncode, what))
            time.sleep(0.05)
        shown = [(w.get_role_name(), w.get_name()) for w in reader.windows()]
        raise Failure("timed out waiting for %s; the program's windows: %s" % (what, shown))

    main_name = args.main_caption
    pump_until("the main window on the accessibility bus", lambda: reader.window(main_name), args.timeout)

    # The waiting label is there only between the polls and the ready answer.
    def waiting_label():
        main = reader.window(main_name)
        tree = reader.tree(main) if main else None
        labels = [n for n in walk(tree)] if tree else []
        for node in labels:
            if node["role"] == "label" and node.get("text") == args.waiting_text:
                return node
        return None

    if args.update:
        def pane_with_link():
            main = reader.window(main_name)
            pane = reader.find(main, "log") if main else None
            if pane is None:
                return None
            text = Atspi.Text.get_text(pane, 0, Atspi.Text.get_character_count(pane))
            return pane if "download" in text else None
        pane = pump_until("the update line", pane_with_link, args.timeout)
        seen["atUpdate"] = {"main": reader.tree(reader.window(main_name)), "paneLines": reader.lines(pane)}
        return

    try:
        seen["waitingLabel"] = pump_until("the waiting label", waiting_label, args.timeout)
    except Failure:
        seen["waitingLabel"] = None

    pin_window = pump_until("the PIN prompt", lambda: reader.window(args.pin_caption), args.timeout)
    seen["atPinPrompt"] = {"main": reader.tree(reader.window(main_name)), "prompt": reader.tree(pin_window)}

    def focused_name():
        window = reader.window(args.pin_caption)
        found = reader.focused(window) if window else None
        return (found.get_role_name(), found.get_name()) if found else None

    # Where the keyboard goes: Tab through the prompt and back.
    order = [focused_name()]
    for key in ("Tab", "Tab", "shift+Tab", "shift+Tab"):
        before = order[-1]
        press([key], args.pin_caption)
        try:
            order.append(pump_until("the focus to move", lambda: (lambda f: f if f != before else None)(focused_name()),
                                    5))
        except Failure:
            order.append(focused_name())
    seen["tabOrder"] = order

    if args.cancel_first:
        press(["Escape"], args.pin_caption)
        retry = pump_until("the retry question", lambda: reader.window(args.retry_caption), args.timeout)
        seen["retry"] = reader.tree(retry)
        press(["Return"], args.retry_caption)
        pin_window = pump_until("the second PIN prompt", lambda: reader.window(args.pin_caption), args.timeout)

    press(["type:" + PIN, "Return"], args.pin_caption)
    success = pump_until("the success box", lambda: reader.window(args.success_caption), args.timeout)
    main = reader.window(main_name)
    seen["atSuccess"] = {"main": reader.tree(main), "box": reader.tree(success),
                         "paneLines": reader.lines(reader.find(main, "log")) if reader.find(main, "log") else None}
    press(["Return"], args.success_caption)

    deadline = time.monotonic() + args.timeout
    while app.poll() is None and time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        time.sleep(0.05)
    seen["exitStatus"] = app.poll()
    with urllib.request.urlopen(base + "/_status", timeout=10) as answer:
        status = json.load(answer)
    seen["signatureVerified"] = [s.get("signatureVerified") for s in status.get("sessions", [])]
    listener.deregister("object:text-changed:insert")
    listener.deregister("object:announcement")


def walk(node):
    if node is None:
        return
    yield node
    for child in node.get("children", []):
        yield from walk(child)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--main-caption", default="Korvanta Signer")
    parser.add_argument("--pin-caption", default="PIN required")
    parser.add_argument("--success-caption", default="Success")
    parser.add_argument("--retry-caption", default="Retry")
    parser.add_argument("--waiting-text", default="Waiting for location data...")
    parser.add_argument("--cancel-first", action="store_true")
    parser.add_argument("--document-name")
    parser.add_argument("--update", action="store_true",
                        help="the service requires an update: read the pane with its link, then stop")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    procs = Processes()
    seen = {"events": []}
    code = 0
    try:
        run(args, procs, seen)
    except Exception as failure:
        seen["failure"] = "%s: %s" % (type(failure).__name__, failure)
        print("atspi_session: " + str(failure), file=sys.stderr)
        code = 1
    finally:
        procs.stop_all()
        with open(args.out, "w") as out:
            json.dump(seen, out, indent=1, ensure_ascii=False)
    return code


if __name__ == "__main__":
    sys.exit(main())
