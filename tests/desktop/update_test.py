"""The update road in a build that trusts the test key (scripts/build.sh
--update-test-key), from a copy of the program that may replace itself. The
stand-in offers a release it signed with the test key. The notice shows it
with its notes; a release signed with another key is refused with a text that
stays; a download held back halfway shows its progress and is stopped; a
recording started during the download goes on, the install waits for it, and
after it the update installs without a second download and the app restarts
as the new program."""

import hashlib
import os
import re
import shutil

from driver import REPO, App, Dorv, Failure, log, run_case

NOTES = 'Opnames worden sneller verstuurd.'
ANNOUNCED = 'Er staat een nieuwe versie van Morquel klaar (1.3.0).'


def sha(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def trusts_test_key():
    cache = os.path.join(REPO, 'build', 'CMakeCache.txt')
    with open(cache) as f:
        for line in f:
            if line.startswith('MORQUEL_UPDATE_TEST_KEY:'):
                return bool(line.split('=', 1)[1].strip())
    return False


def update_road(work):
    if not trusts_test_key():
        raise Failure('build/ vertrouwt de testsleutel niet: bouw met ./scripts/build.sh --update-test-key')
    with Dorv(work) as dorv:
        dorv.pair_by_files('Werkplek Anna')
        folder = os.path.join(work, 'programma')
        os.makedirs(folder)
        program = os.path.join(folder, 'morquel-client')
        shutil.copy2(os.path.join(REPO, 'build/morquel-client'), program)
        old = sha(program)
        # The new version: the same program with bytes behind its end, which
        # the loader passes over, so the restarted app is told apart by its file.
        new = os.path.join(work, 'nieuw')
        shutil.copy2(program, new)
        with open(new, 'ab') as f:
            f.write(b'\nmorquel testupdate 1.3.0\n')
        release = lambda **extra: dorv.call('PUT', '/updates/release', {  # noqa: E731
            'version': '1.3.0', 'notes': NOTES, 'programPath': new, **extra})
        release(foreignKey=True)

        with App(work, program=program) as app:
            app.find('push button', 'Nieuw gesprek')
            app.wait_for('de aankondiging', lambda: app.shows_text(lambda t: t.startswith(ANNOUNCED)))
            app.wait_for('de notities bij de versie', lambda: app.shows_text(NOTES))
            log('de melding noemt versie 1.3.0 met haar notities')

            # Signed with a key this build does not trust.
            app.click_button('Nu bijwerken')
            refused = ('Bijwerken lukte niet: De update is geweigerd: de update is met een andere sleutel ondertekend. '
                       'Er is niets veranderd')
            app.wait_for('de weigering', lambda: app.shows_text(lambda t: t.startswith(refused)))
            if sha(program) != old:
                raise Failure('een update met een vreemde sleutel veranderde het programma')
            app.click_button('Melding sluiten')
            app.wait_for('de gesloten melding', lambda: not app.shows_text(lambda t: t.startswith(refused)))
            log('de update met een andere sleutel is geweigerd, de tekst bleef tot hij gesloten werd')

            # Held back halfway: the progress, then a stop.
            size = release()['bytes']
            dorv.call('PUT', '/updates/transfer', {'holdAt': size // 2})
            app.click_button('Nu bijwerken')
            half = wait_half(app)
            log(f'de voortgang staat op het scherm: {half!r}')
            app.click_button('Download afbreken')
            app.wait_for('het afbreken', lambda: app.shows_text('Het downloaden van de update is afgebroken.'))
            dorv.call('POST', '/updates/continue', {})
            if sha(program) != old:
                raise Failure('een afgebroken download veranderde het programma')
            log('de download is afgebroken; het programma is onveranderd')

            # A recording started during the download: the install waits for it.
            dorv.call('DELETE', '/log')
            app.click_button('Melding sluiten')
            app.click_button('Nu bijwerken')
            wait_half(app)
            app.click_button('Nieuw gesprek')
            app.click_button('Ik heb toestemming gevraagd voor deze opname.', role='check box')
            app.click_button('Opname starten')
            app.find('push button', 'Afronden')
            log('de opname loopt terwijl de update binnenkomt')
            dorv.call('POST', '/updates/continue', {})
            waits = ('Bijwerken lukte niet: De nieuwe versie is binnen en gecontroleerd, '
                     'maar er is intussen een opname begonnen.')
            app.wait_for('de update die op de opname wacht', lambda: app.shows_text(lambda t: t.startswith(waits)))
            if sha(program) != old:
                raise Failure('de update werd geïnstalleerd tijdens een opname')
            app.click_button('Afronden')
            app.click_in_dialog('Opname afronden', 'Afronden')
            app.wait_for('de verstuurde opname', lambda: [c for c in dorv.call('GET', '/sync/conversations')
                                                          if c['completed']])
            log('de opname is afgerond en verstuurd; de update wachtte')

            before = os.stat(f'/proc/{app.proc.pid}/exe').st_ino
            app.click_button('Nu bijwerken')
            app.wait_for('de herstart als het nieuwe programma', lambda: (
                os.path.exists(f'/proc/{app.proc.pid}/exe')
                and os.stat(f'/proc/{app.proc.pid}/exe').st_ino == os.stat(program).st_ino != before) or None)
            if sha(program) != sha(new):
                raise Failure('het geïnstalleerde programma is niet dat uit de update')
            app.find('push button', 'Nieuw gesprek')
            fetched = [e for e in dorv.call('GET', '/log')['entries'] if e['path'].startswith('/api/v1/updates/files/')]
            if len(fetched) != 1:
                raise Failure(f'het archief is {len(fetched)} keer gedownload, niet één keer')
            left = sorted(os.listdir(folder))
            backup = os.path.join(folder, 'morquel-client.bak')
            if left != ['morquel-client', 'morquel-client.bak'] or sha(backup) != old:
                raise Failure(f'naast het programma staat {left}')
            log('de app herstartte als de nieuwe versie, met alleen de oude als reserve ernaast')


def wait_half(app):
    """The progress line of a download held back at its half, and its bar."""
    line = re.compile(r'^Downloaden… \d+,\d MB van \d+,\d MB \((49|50)%\)$')
    found = []

    def look():
        return app.shows_text(lambda t: bool(t and line.match(t) and not found.append(t)))
    app.wait_for('de voortgang halverwege', look)
    app.find('progress bar', 'Download van de update')
    return found[0]


if __name__ == '__main__':
    run_case(update_road)
