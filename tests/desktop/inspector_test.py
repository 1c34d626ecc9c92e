"""The web inspector's server stays shut to other local users: started with
WEBKIT_INSPECTOR_HTTP_SERVER or WEBKIT_INSPECTOR_SERVER in its environment,
the app shows its first screen and nothing listens on the port those name,
asked by another user's process. With the developer switch the inspector is
served there, so the variable is one this WebKit reads."""

import os
import socket

from driver import App, Failure, log, run_case


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def answers_as_another_user(port):
    """Whether a connect to the port succeeds from a process of the user nobody
    (of this user when the test does not run as root)."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            if os.geteuid() == 0:
                import pwd
                nobody = pwd.getpwnam('nobody')
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
            with socket.create_connection(('127.0.0.1', port)):
                code = 0
        except OSError:
            code = 1
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) == 0


def children_of(pid):
    """The processes the app started, and theirs."""
    parents = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                stat = open(f'/proc/{entry}/stat').read()
                parents[int(entry)] = int(stat[stat.rindex(')') + 2:].split()[1])
            except (OSError, ValueError):
                continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for child, parent in parents.items():
            if parent == p:
                found.append(child)
                todo.append(child)
    return found


def holds_variable(pid, variable):
    try:
        environ = open(f'/proc/{pid}/environ', 'rb').read().split(b'\0')
    except OSError:
        return False
    return any(e.startswith(variable.encode() + b'=') for e in environ)


def first_screen(app):
    app.find('entry', 'Koppelbericht')


def inspector_server_only_with_the_developer_switch(work):
    for variable in ('WEBKIT_INSPECTOR_HTTP_SERVER', 'WEBKIT_INSPECTOR_SERVER'):
        port = free_port()
        app = App(work, env={variable: f'127.0.0.1:{port}'})
        try:
            first_screen(app)
            app.alive()
            # The server starts with the web context, before the page is shown:
            # nothing can still come after the first screen.
            if answers_as_another_user(port):
                raise Failure(f'met {variable} luistert de inspecteur op poort {port} voor elke gebruiker')
            # The web processes the app started read it too: none has it.
            for child in children_of(app.proc.pid):
                if holds_variable(child, variable):
                    raise Failure(f'proces {child} van de app kreeg {variable} mee')
            log(f'{variable}: niets luistert op poort {port}')
        finally:
            app.stop()

    # The developer's own inspector, in a build that is not a release.
    port = free_port()
    app = App(work, env={'WEBKIT_INSPECTOR_HTTP_SERVER': f'127.0.0.1:{port}', 'MORQUEL_WEBVIEW_INSPECTOR': '1'})
    try:
        first_screen(app)
        app.wait_for(f'de inspecteur op poort {port}', lambda: answers_as_another_user(port) or None)
        if not any(holds_variable(c, 'WEBKIT_INSPECTOR_HTTP_SERVER') for c in children_of(app.proc.pid)):
            log('de webprocessen kregen de variabele niet mee (de inspecteur draait in het hoofdproces)')
        log(f'met de ontwikkelaarsschakelaar luistert de inspecteur op poort {port}')
    finally:
        app.stop()


if __name__ == '__main__':
    run_case(inspector_server_only_with_the_developer_switch)
