"""The web view speaks Dutch on a system whose own locale is English: a date
field of Activiteiten reads day-month-year, and its calendar (GTK's, drawn by
the app) starts its weeks on Monday, as a Dutch calendar does. The system has
a Dutch locale beside its English one (compiled for this case), as a Debian
system with both generated has. On a system with no Dutch locale at all (C)
the field still reads day-month-year; GTK's calendar can then only follow the
system's language."""

import datetime
import os
import subprocess

import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk  # noqa: E402

import pyatspi  # noqa: E402
from driver import App, Dorv, Failure, _extents, _name, _role, _walk, log, run_case  # noqa: E402

DAYS = ('maandag', 'dinsdag', 'woensdag', 'donderdag', 'vrijdag', 'zaterdag', 'zondag')
PARTS = {'day': 'd', 'dag': 'd', 'month': 'm', 'maand': 'm', 'year': 'y', 'jaar': 'y'}


def compile_locales(folder):
    os.makedirs(folder, exist_ok=True)
    for name, source in (('en_US.UTF-8', 'en_US'), ('nl_NL.UTF-8', 'nl_NL')):
        subprocess.run(['localedef', '-i', source, '-f', 'UTF-8', os.path.join(folder, name)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def field_order(app, entry):
    parts = [c for c, _ in _walk(entry) if _role(c) == 'spin button' and _name(c) in PARTS]
    parts.sort(key=lambda c: _extents(c)[0])
    return ''.join(PARTS[_name(c)] for c in parts)


def calendar(app):
    """GTK's calendar of the date field: a window of the app beside its frame."""
    desktop = pyatspi.Registry.getDesktop(0)
    for a in [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]:
        try:
            if a is None or a.get_process_id() != app.proc.pid:
                continue
        except Exception:
            continue
        for c, _ in _walk(a):
            if _role(c) == 'calendar':
                x, y, w, h = _extents(c)
                if w > 0 and h > 0:
                    return c
    return None


def selected_column(cal):
    """The column (0-6) of the marked day: the one block of strongly blue pixels."""
    x, y, w, h = _extents(cal)
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
    px, stride, n = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    xs = [i for j in range(h) for i in range(w)
          if (lambda o: px[o + 2] - px[o] > 90 and px[o + 2] > 150)(j * stride + i * n)]
    if not xs:
        return None
    return int(sum(xs) / len(xs) / (w / 7))


def custom_period_field(app):
    """The "Van" field of Activiteiten's own period, and the order its parts read in."""
    app.click_button('Activiteiten', role='link')
    app.click(app.find('combo box', 'Periode'))
    app.click(app.find('table cell', 'Aangepaste periode'))
    van = app.find('entry', 'Van')
    order = app.wait_for('de delen van het datumveld', lambda: (lambda o: o if len(o) == 3 else None)(field_order(app, van)))
    return van, order


def dates_in_dutch_on_an_english_system(work):
    with Dorv(work) as dorv:
        locales = os.path.join(work, 'locale')
        compile_locales(locales)
        dorv.pair_by_files('Werkplek Anna')
        dorv.call('PUT', '/web/me', {'role': 'beheerder', 'user_id': 1, 'name': 'Anna de Vries'})
        env = {'LOCPATH': locales, 'LANG': 'en_US.UTF-8', 'LC_ALL': '', 'LANGUAGE': ''}
        with App(work, env={k: v for k, v in env.items() if v}) as app:
            van, order = custom_period_field(app)
            log('het datumveld leest', '-'.join(order))
            if order != 'dmy':
                raise Failure(f'het datumveld leest {order}, niet dag-maand-jaar')

            app.click(van)
            cal = app.wait_for('de kalender van het datumveld', lambda: calendar(app))
            today = datetime.date.today()
            column = app.wait_for('de gemarkeerde dag in de kalender', lambda: selected_column(cal))
            # The field starts on today: Monday first puts it in column weekday().
            log(f'vandaag ({DAYS[today.weekday()]}) staat in kolom {column + 1} van 7')
            if column != today.weekday():
                raise Failure(f'de kalender begint de week niet op maandag: vandaag staat in kolom {column + 1}')
            app.key('Escape')

        # Without any Dutch locale on the system the field still reads day-month-year.
        with App(work, env={'LANG': 'C', 'LC_ALL': 'C'}) as app:
            _, order = custom_period_field(app)
            log('zonder Nederlandse locale leest het datumveld', '-'.join(order))
            if order != 'dmy':
                raise Failure(f'zonder Nederlandse locale leest het datumveld {order}, niet dag-maand-jaar')


if __name__ == '__main__':
    run_case(dates_in_dutch_on_an_english_system)
