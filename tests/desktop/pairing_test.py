"""Pairing with the message another program copied: a real click on "Plakken"
fills the field, and the road through "Bericht controleren", "Verbinden" and
"Aan de slag" ends on the workday, paired to the stand-in Dorv under the
device name typed at pairing."""

import os
import subprocess

from driver import App, Dorv, Failure, log, run_case


def pairing_from_another_programs_clipboard(work):
    dorv = Dorv(work)
    owner = app = None
    try:
        message = dorv.pairing_message('Anna de Vries', '482913')
        # xclip stays in the foreground as the clipboard's owner and answers
        # every request for it until it is stopped.
        owner = subprocess.Popen(['xclip', '-selection', 'clipboard', '-quiet'], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(message.encode())
        owner.stdin.close()
        # Owned once xclip's own read of it gives the message back.
        app_wait_owner(message)

        app = App(work)
        field = app.find('entry', 'Koppelbericht')
        if app.text(field):
            raise Failure('het koppelbericht is al ingevuld voor er geplakt is')
        app.click_button('Plakken')
        # Either the field fills, or the screen gives up and asks for Ctrl+V.
        outcome = app.wait_for('het geplakte bericht in het veld', lambda: (
            'geplakt' if app.text(field) == message
            else 'Ctrl+V' if app.shows_text('Plak het bericht met Ctrl+V.') else None))
        if outcome != 'geplakt':
            raise Failure(f'"Plakken" vulde het veld niet (het houdt {app.text(field)!r}); het scherm vraagt om Ctrl+V')
        log('het veld houdt het bericht van de andere eigenaar')

        app.click_button('Bericht controleren')
        app.find('push button', 'Verbinden')
        name = app.find('entry', lambda n: n.startswith('Naam van dit apparaat') or n == 'Dit apparaat')
        if app.text(name) != 'Laptop van Anna':
            raise Failure(f'de apparaatnaam is {app.text(name)!r}, niet "Laptop van Anna"')
        app.click(name)
        app.key('ctrl+a')
        app.type('Werkplek Anna')
        app.wait_for('de getypte naam', lambda: app.text(name) == 'Werkplek Anna' or None)
        app.click_button('Verbinden')

        app.click_button('Aan de slag')
        app.find('push button', 'Nieuw gesprek')
        log('de werkdag staat op het scherm')
        # The user menu names this device as it was named at pairing.
        app.click_button(lambda n: n.startswith('Gebruikersmenu van '), role='combo box')
        names = lambda name: app.shows_text(lambda t: name in t.split('\n'))  # noqa: E731
        app.find('menu', 'Gebruikersmenu')
        app.wait_for('de apparaatnaam in het gebruikersmenu', lambda: names('Werkplek Anna') or names('Testlaptop'))
        if not names('Werkplek Anna'):
            raise Failure('het gebruikersmenu noemt "Testlaptop", niet de naam van de koppeling')

        claims = dorv.call('GET', '/state')['pair']['claims']
        if [c.get('code') for c in claims] != ['482913'] or claims[0].get('device_name') != 'Werkplek Anna':
            raise Failure(f'de Dorv kreeg {claims}')
        data = os.path.join(os.environ['XDG_DATA_HOME'], 'nl.morquel.client', 'config.json')
        if dorv.lan not in open(data).read():
            raise Failure('config.json noemt de Dorv niet')
    finally:
        if app:
            app.stop()
        if owner and owner.poll() is None:
            owner.terminate()
            owner.wait()
        dorv.stop()


def app_wait_owner(message):
    import time
    while True:
        r = subprocess.run(['xclip', '-selection', 'clipboard', '-o'], capture_output=True)
        if r.returncode == 0 and r.stdout.decode() == message:
            return
        time.sleep(0.1)


if __name__ == '__main__':
    run_case(pairing_from_another_programs_clipboard)
