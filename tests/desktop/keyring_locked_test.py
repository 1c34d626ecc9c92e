"""A keyring that is locked when Morquel starts: the screen names the keyring,
not the Dorv, and says how to open it; the system's own unlock question is
answered with the keyring's password, and "Opnieuw proberen" brings the
workday."""

import os
import subprocess

import pyatspi
from driver import App, Dorv, Failure, _children, _name, _role, log, run_case


class Prompt(App):
    """The keyring's own unlock question (gcr-prompter) on the screen."""

    def __init__(self):  # noqa: D107 - nothing to start: the keyring shows it
        self.proc = None

    def alive(self):
        pass

    def root(self):
        for a in _children(pyatspi.Registry.getDesktop(0)):
            if _name(a) == 'gcr-prompter':
                return a
        return None

    def frame(self):
        r = self.root()
        dialogs = [c for c in _children(r) if _role(c) == 'dialog'] if r else []
        return dialogs[0] if dialogs else None


def lock_login_keyring():
    subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.freedesktop.secrets',
                    '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock',
                    '["/org/freedesktop/secrets/collection/login"]'], check=True, capture_output=True)


def keyring_locked_at_start(work):
    with Dorv(work) as dorv:
        dorv.pair_by_files('Werkplek Anna')
        lock_login_keyring()
        with App(work) as app:
            app.find('heading', 'De sleutelbos is vergrendeld')
            retry = app.find('push button', 'Opnieuw proberen')
            for wrong in ('Geen verbinding met de Dorv', 'De sleutelbos antwoordt niet'):
                if app.all('heading', wrong):
                    raise Failure(f'het scherm zegt {wrong!r}')
            if not app.shows_text(lambda t: 'Wachtwoorden en sleutels' in t and 'Ontgrendelen' in t):
                raise Failure('het scherm zegt niet hoe de sleutelbos open gaat:\n' + app.screen())
            if app.shows_text(lambda t: 'device-token' in t or 'uit keychain' in t):
                raise Failure('het scherm toont de interne foutketen:\n' + app.screen())
            log('het scherm noemt de vergrendelde sleutelbos, met de knop "Opnieuw proberen"')

            # The system asks for the keyring's password, as on a real desktop.
            prompt = Prompt()
            field = prompt.wait_for('het wachtwoordveld van de sleutelbos', lambda: next(
                iter(a for a in prompt.all('password text', '') if a.getState().contains(pyatspi.STATE_SHOWING)), None))
            prompt.click(field)
            prompt.type(os.environ['MORQUEL_TEST_KEYRING_PASSWORD'])
            prompt.click_button('Unlock')
            prompt.wait_for('het sluiten van de vraag om het wachtwoord', lambda: prompt.frame() is None)
            log('de sleutelbos is ontgrendeld via de vraag van het systeem')

            app.wait_for('"Opnieuw proberen" bruikbaar', lambda: retry.getState().contains(pyatspi.STATE_ENABLED))
            app.click(retry)
            app.find('push button', 'Nieuw gesprek')
            log('na "Opnieuw proberen" staat de werkdag op het scherm')


if __name__ == '__main__':
    run_case(keyring_locked_at_start)
