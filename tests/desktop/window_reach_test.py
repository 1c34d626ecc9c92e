"""A running recording stays in reach: under a real window manager (openbox),
Alt+F4 on a desktop without a tray host (no StatusNotifierWatcher on the
session bus, as on stock GNOME) iconifies the window; with a stand-in watcher
on the bus it hides it. Starting Morquel again shows the running window, with
the recording still under way, and that second process ends at once. A second start that cannot reach the running instance
(another session bus) keeps a window of its own, and Alt+F4 on it ends it.

The window's state is read from X (WM_STATE, _NET_WM_STATE, the viewable
windows of the process), as the window manager and a task list see it."""

import os
import subprocess

from driver import REPO, App, Dorv, Failure, log, run_case, wait_for, xdotool

LOG = os.path.join(os.environ.get('XDG_STATE_HOME', ''), 'nl.morquel.client', 'morquel-client.log')


def start(work, name, env=None):
    return App(work, env, log_name=name).proc


def viewable_windows(proc):
    r = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(proc.pid)],
                       capture_output=True, text=True)
    return r.stdout.split()


def is_viewable(win):
    """Whether this one window is mapped and viewable. Asked of the window alone:
    a search over every window of a process can come back empty while another
    client's windows are being destroyed."""
    r = subprocess.run(['xwininfo', '-id', win], capture_output=True, text=True)
    return 'Map State: IsViewable' in r.stdout


def window_state(win):
    """WM_STATE as the window manager set it ('Normal', 'Iconic', or None once withdrawn)
    and the _NET_WM_STATE atoms."""
    r = subprocess.run(['xprop', '-id', win, 'WM_STATE', '_NET_WM_STATE'], capture_output=True, text=True)
    state = None
    for line in r.stdout.splitlines():
        line = line.strip()
        if line.startswith('window state:'):
            state = line.split(':', 1)[1].strip()
    net = r.stdout.split('_NET_WM_STATE(ATOM) =', 1)[1].strip() if '_NET_WM_STATE(ATOM) =' in r.stdout else ''
    return state, net


def app_log():
    try:
        return open(LOG, errors='replace').read()
    except FileNotFoundError:
        return ''


def close_with_alt_f4(win):
    xdotool('windowactivate', '--sync', win)
    xdotool('key', 'alt+F4')


def ended(proc, what):
    wait_for(what, lambda: proc.poll() is not None)
    if proc.returncode != 0:
        raise Failure(f'{what}: status {proc.returncode}')


def second_start_shows(work, app, win, name):
    second = start(work, name)
    ended(second, 'het einde van de tweede start')
    wait_for('het venster weer in beeld',
             lambda: win in viewable_windows(app.proc) and window_state(win)[0] == 'Normal')
    if 'Morquel draait al; het venster van die instantie is getoond' not in app_log():
        raise Failure('de tweede start zegt niet dat hij het lopende venster toonde')
    app.find('push button', 'Afronden')
    log(f'{name}: de tweede start eindigde (0); het lopende venster staat weer in beeld, met de opname')


def window_stays_in_reach(work):
    procs = []
    dorv = None
    try:
        wm = subprocess.Popen(['openbox', '--sm-disable', '--config-file',
                               os.path.join(REPO, 'tests/desktop/openbox-rc.xml')],
                              stdout=open(os.path.join(work, 'openbox.log'), 'w'), stderr=subprocess.STDOUT)
        procs.append(wm)
        wait_for('de window manager', lambda: 'window id' in subprocess.run(
            ['xprop', '-root', '_NET_SUPPORTING_WM_CHECK'], capture_output=True, text=True).stdout)

        dorv = Dorv(work)
        dorv.pair_by_files('Werkplek Anna')
        app = App(work)
        procs.append(app.proc)
        app.click_button('Nieuw gesprek')
        app.click_button('Ik heb toestemming gevraagd voor deze opname.', role='check box')
        app.click_button('Opname starten')
        app.find('push button', 'Afronden')
        first = app.proc
        win = wait_for('het venster van de app', lambda: (viewable_windows(first) or [None])[0])

        # No tray host: a close iconifies, the process lives on.
        close_with_alt_f4(win)
        wait_for('het geminimaliseerde venster', lambda: window_state(win) == ('Iconic', '_NET_WM_STATE_HIDDEN'))
        if first.poll() is not None:
            raise Failure('de app stopte bij het sluiten')
        if not app.all('push button', 'Afronden'):
            raise Failure('de opname liep niet meer na het sluiten')
        log('zonder systeemvak: Alt+F4 minimaliseert het venster (Iconic, _NET_WM_STATE_HIDDEN)')
        second_start_shows(work, app, win, 'tweede-start')

        # A tray host appears on the bus: from then on a close hides.
        watcher = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', 'org.kde.StatusNotifierWatcher',
                                    '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher'],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(watcher)
        wait_for('de stand-in watcher', lambda: subprocess.run(
            ['gdbus', 'call', '--session', '-d', 'org.kde.StatusNotifierWatcher', '-o', '/StatusNotifierWatcher',
             '-m', 'org.freedesktop.DBus.Mock.AddMethod', 'org.kde.StatusNotifierWatcher',
             'RegisterStatusNotifierItem', 's', '', ''], capture_output=True).returncode == 0)
        wait_for('de app die het systeemvak ziet', lambda: 'systeemvak op de sessiebus: sluiten verbergt' in app_log())
        close_with_alt_f4(win)
        wait_for('het verborgen venster',
                 lambda: win not in viewable_windows(first) and window_state(win)[0] != 'Iconic')
        log(f'met systeemvak: Alt+F4 verbergt het venster (WM_STATE {window_state(win)[0]})')
        second_start_shows(work, app, win, 'derde-start')

        # A second start that cannot reach the running instance: its own window,
        # and a close ends it.
        bus = subprocess.run(['dbus-daemon', '--session', '--fork', '--print-address=1', '--print-pid=1'],
                             capture_output=True, text=True, check=True).stdout.split()
        try:
            apart = start(work, 'onbereikbaar', {'DBUS_SESSION_BUS_ADDRESS': bus[0], 'NO_AT_BRIDGE': '1'})
            procs.append(apart)
            own = wait_for('het eigen venster van de tweede start', lambda: (viewable_windows(apart) or [None])[0])
            close_with_alt_f4(own)
            ended(apart, 'het einde van de onbereikbare tweede start na Alt+F4')
            if first.poll() is not None or not is_viewable(win):
                raise Failure('de eerste app of zijn venster verdween met de tweede')
            log('onbereikbaar: de tweede start hield zijn eigen venster, en Alt+F4 beëindigde hem (0)')
        finally:
            subprocess.run(['kill', bus[1]])
    finally:
        # The app first finishes its recording into the vault, then ends.
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                p.wait()
        if dorv:
            dorv.stop()


if __name__ == '__main__':
    run_case(window_stays_in_reach)
