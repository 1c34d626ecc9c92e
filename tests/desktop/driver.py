"""Drives the built morquel-client as a user does.

Elements are found over the accessibility bus by their role and accessible
name; the pointer and the keyboard are real X input (xdotool), aimed at the
element's place on the screen as the accessibility bus reports it. Nothing is
evaluated inside the page.

Every wait here waits for what the app shows or delivers, never for a fixed
time: a step that never comes is a hang that the runner reports with what the
screen held, not a failure by the clock.

Runs under Debian's own /usr/bin/python3 (python3-pyatspi) inside
tests/env/session.sh with MORQUEL_TEST_ACCESSIBILITY=1.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

import pyatspi

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
POLL = 0.1  # between two looks at the screen; how long a wait lasts is up to the app


class Failure(AssertionError):
    pass


def log(*parts):
    print('  ·', *parts, flush=True)


def wait_for(what, look, screen=None):
    """Looks until look() gives something; says once what it waits for when that
    takes long (with what screen() tells of the screen then)."""
    said = False
    begin = time.monotonic()
    while True:
        found = look()
        if found:
            return found
        if not said and time.monotonic() - begin > 60:
            # Only a note: the wait goes on for as long as the app needs.
            log(f'wacht nog op {what}' + (f'; op het scherm:\n{screen()}' if screen else ''))
            said = True
        time.sleep(POLL)


# --- the stand-in Dorv ---------------------------------------------------------

class Dorv:
    """The stand-in Dorv (tests/dorv) as its own process, stopped with the case."""

    def __init__(self, work):
        self.dir = os.path.join(work, 'dorv')
        port_file = os.path.join(work, 'dorv.json')
        self.log_file = open(os.path.join(work, 'dorv.log'), 'w')
        self.proc = subprocess.Popen(
            ['node', os.path.join(REPO, 'tests/dorv/server.js'), '--port-file', port_file, '--dir', self.dir,
             '--watch-stdin'],
            stdin=subprocess.PIPE, stdout=self.log_file, stderr=subprocess.STDOUT)
        while not os.path.exists(port_file):
            if self.proc.poll() is not None:
                raise Failure('de stand-in Dorv start niet: ' + open(self.log_file.name).read())
            time.sleep(POLL)
        with open(port_file) as f:
            self.info = json.load(f)
        self.lan = self.info['endpoints']['lan']['url']
        self.control = self.info['control']
        self.token = self.info['token']
        with open(self.info['ca']) as f:
            self.ca_pem = f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait()
        self.log_file.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def call(self, method, path, body=None, raw=False):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.control + path, data=data, method=method,
                                     headers={'content-type': 'application/json'})
        with urllib.request.urlopen(req) as r:
            out = r.read()
        return out if raw else json.loads(out or b'null')

    def fingerprint(self):
        """The check code of the pairing message: the first 20 hex of the CA's fingerprint."""
        body = ''.join(l.strip() for l in self.ca_pem.splitlines() if l.strip() and '-----' not in l)
        h = hashlib.sha256(body.encode()).hexdigest()[:20].upper()
        return '-'.join(h[i:i + 5] for i in range(0, 20, 5))

    def pairing_message(self, name, code):
        """The message the administrator copies, written by the interface's own formatter."""
        self.call('PATCH', '/state', {'pair': {'codes': [code]}})
        script = ('const { koppelberichtTekst } = await import(process.argv[1]);'
                  'process.stdout.write(koppelberichtTekst({ naam: process.argv[2], adres: process.argv[3],'
                  ' code: process.argv[4], controlegetal: process.argv[5] }));')
        return subprocess.run(
            ['node', '--input-type=module', '-e', script, os.path.join(REPO, 'ui/koppelbericht.js'), name, self.lan,
             code, self.fingerprint()], check=True, capture_output=True, text=True).stdout

    def pair_by_files(self, device_name):
        """What a pairing leaves behind: the token in the keyring, the CA, the config."""
        data = os.path.join(os.environ['XDG_DATA_HOME'], 'nl.morquel.client')
        os.makedirs(data, exist_ok=True)
        subprocess.run(['secret-tool', 'store', '--label=Morquel device-token', 'service', 'nl.morquel.client',
                        'account', 'device-token'], input=self.token.encode(), check=True)
        shutil.copy(self.info['ca'], os.path.join(data, 'ca-cert.pem'))
        with open(os.path.join(data, 'config.json'), 'w') as f:
            json.dump({'base_url': self.lan, 'user_id': 42, 'device_name': device_name, 'relay_url': None}, f)


# --- the app on the screen ---------------------------------------------------------

def _role(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return None


def _name(acc):
    try:
        return acc.name or ''
    except Exception:
        return None


def _children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


def _walk(acc, depth=0):
    yield acc, depth
    for c in _children(acc):
        if c is not None:
            yield from _walk(c, depth + 1)


def _showing(acc):
    """Part of the page as it stands (perhaps scrolled out of sight), not hidden."""
    try:
        return acc.getState().contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def _extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def _matches(name, want):
    if name is None:
        return False
    if callable(want):
        return want(name)
    return name == want


class App:
    """The real morquel-client, started in the session this process runs in
    (build/morquel-client, or a copy of it at `program`), its output in
    <work>/<log_name>.log."""

    def __init__(self, work, env=None, program=None, log_name='app'):
        self.work = work
        self.log_path = os.path.join(work, f'{log_name}.log')
        self.proc = subprocess.Popen([program or os.path.join(REPO, 'build/morquel-client')],
                                     env={**os.environ, **(env or {})},
                                     stdout=open(self.log_path, 'w'), stderr=subprocess.STDOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def alive(self):
        if self.proc.poll() is not None:
            raise Failure(f'de app is gestopt (status {self.proc.returncode}); log:\n' + open(self.log_path).read())

    def root(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for a in _children(desktop):
            try:
                if a.get_process_id() == self.proc.pid:
                    return a
            except Exception:
                continue
        return None

    def screen(self):
        """What the screen holds, one element a line: for a hang's report."""
        r = self.root()
        if r is None:
            return '(de app staat niet op de toegankelijkheidsbus)'
        lines = []
        for a, depth in _walk(r):
            n = _name(a)
            if n and _showing(a):
                lines.append('  ' * depth + f'{_role(a)} {n!r}')
        return '\n'.join(lines)

    def all(self, role, name):
        r = self.root()
        if r is None:
            return []
        return [a for a, _ in _walk(r) if _role(a) == role and _matches(_name(a), name) and _showing(a)]

    def wait_for(self, what, look):
        """wait_for() that fails at once when the app has stopped."""
        def look_alive():
            self.alive()
            return look()
        return wait_for(what, look_alive, self.screen)

    def find(self, role, name):
        """The one showing element with this role and accessible name, once it is there."""
        def look():
            hits = self.all(role, name)
            return hits[0] if len(hits) == 1 else None
        return self.wait_for(f'{role} {name!r}', look)

    def gone(self, role, name):
        self.wait_for(f'het verdwijnen van {role} {name!r}', lambda: not self.all(role, name))

    def shows_text(self, text):
        """Whether some element of the page holds exactly this text (or text for which the test holds)."""
        r = self.root()
        if r is None:
            return False
        for a, _ in _walk(r):
            if _showing(a) and (_matches(_name(a), text) or _matches(self.text(a), text)):
                return True
        return False

    def text(self, acc):
        try:
            t = acc.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return _name(acc)

    def frame(self):
        r = self.root()
        frames = [c for c in _children(r) if _role(c) == 'frame'] if r else []
        return frames[0] if frames else None

    def center(self, acc):
        """The middle of the element once it is scrolled into the window and stands still."""
        try:
            acc.queryComponent().scrollTo(pyatspi.SCROLL_ANYWHERE)
        except Exception:
            pass  # an element that cannot scroll is where it is

        def settled():
            fx, fy, fw, fh = _extents(self.frame())
            first = _extents(acc)
            x, y, w, h = first
            inside = w > 0 and h > 0 and fx <= x + w // 2 < fx + fw and fy <= y + h // 2 < fy + fh
            # Two looks in a row at the same place: not moving (scrolling, laid out anew).
            time.sleep(POLL)
            return (x + w // 2, y + h // 2) if inside and _extents(acc) == first else None
        return self.wait_for(f'{_role(acc)} {_name(acc)!r} in beeld', settled)

    def click(self, acc):
        """A real pointer click in the middle of the element."""
        x, y = self.center(acc)
        xdotool('mousemove', '--sync', str(x), str(y))
        xdotool('click', '1')

    def click_button(self, name, role='push button'):
        acc = self.find(role, name)
        self.wait_for(f'{role} {name!r} bruikbaar', lambda: _enabled(acc))
        self.click(acc)
        return acc

    def click_in_dialog(self, dialog, button):
        """Clicks the dialog's own button of that name (the page behind may have one too)."""
        d = self.find('dialog', dialog)
        hit = self.wait_for(f'knop {button!r} in dialoog {dialog!r}', lambda: (
            lambda h: h[0] if len(h) == 1 else None)([a for a in self.all('push button', button) if _inside(a, d)]))
        self.wait_for(f'knop {button!r} bruikbaar', lambda: _enabled(hit))
        self.click(hit)

    @staticmethod
    def _name_of(acc):
        return _name(acc) if acc is not None else None

    def focused(self):
        """The element that has the keyboard focus (the innermost one that says so)."""
        r = self.root()
        hit = None
        for a, _ in _walk(r) if r else []:
            try:
                if a.getState().contains(pyatspi.STATE_FOCUSED):
                    hit = a
            except Exception:
                continue
        return hit

    def type(self, text):
        xdotool('type', '--delay', '20', text)

    def key(self, *keys):
        xdotool('key', *keys)


def inside(acc, ancestor):
    return _inside(acc, ancestor)


def _inside(acc, ancestor):
    a = acc
    while a is not None:
        if a == ancestor:
            return True
        try:
            a = a.parent
        except Exception:
            return False
    return False


def _enabled(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_ENABLED)
    except Exception:
        return False


def xdotool(*args):
    subprocess.run(['xdotool', *args], check=True)


# --- cases and the runner --------------------------------------------------------

def run_case(fn):
    """Runs one case in a work folder of its own; prints its outcome and exits with it."""
    import signal

    def stopped(signum, _frame):
        raise SystemExit(128 + signum)
    # Stopped from outside (the test command interrupted), the case still
    # stops the app and the stand-in and removes its folder, which holds the
    # stand-in's private keys and the uploaded tracks.
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGHUP, stopped)
    work = tempfile.mkdtemp(prefix='morquel-desktop.')
    name = fn.__name__
    print(f'▶ {name}', flush=True)
    ok = False
    try:
        fn(work)
        ok = True
    except Exception as e:  # noqa: BLE001 - every fault is this case's failure
        import traceback
        traceback.print_exc()
        for f in ('app.log', 'dorv.log'):
            p = os.path.join(work, f)
            if os.path.exists(p):
                print(f'--- {f} (laatste regels) ---')
                print(''.join(open(p, errors='replace').readlines()[-40:]))
        print(f'✖ {name}: {e}', flush=True)
    else:
        print(f'✔ {name}', flush=True)
    finally:
        if os.environ.get('MORQUEL_DESKTOP_KEEP'):
            print(f'  werkmap bewaard: {work}')
        else:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)
