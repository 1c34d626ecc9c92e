"""An administrator's dialogs driven by keys in the built app: Tab and
Shift+Tab go round inside the top dialog (WebKitGTK names Shift+Tab
otherwise than Chromium does), Escape closes it, and no key reaches the
page behind it; in the add dialog and in the pair-device sheet, which opens
at its top. And the
template list's up and down buttons are one size as the app lays them out."""

from driver import App, Dorv, Failure, _extents, inside, log, run_case

ROUNDS = 7  # more steps than either dialog has stops, so the focus must wrap


def keys_stay_inside(app, dialog_name, first):
    dialog = app.find('dialog', dialog_name)
    app.wait_for(f'de focus op {first!r}', lambda: app._name_of(app.focused()) == first or None)
    for key in ('shift+Tab', 'Tab'):
        seen = [app._name_of(app.focused())]
        for _ in range(ROUNDS):
            app.key(key)
            # Every stop has its own name: the step is done once the name changed.
            f = app.wait_for(f'de focus na {key} vanaf {seen[-1]!r}', lambda: (
                lambda f: f if f is not None and app._name_of(f) != seen[-1] else None)(app.focused()))
            if not inside(f, dialog):
                raise Failure(f'{key} bracht de focus uit "{dialog_name}" naar {app._name_of(f)!r}')
            seen.append(app._name_of(f))
        log(f'{key} in "{dialog_name}":', ' → '.join(seen))
        if len(set(seen)) == len(seen):
            raise Failure(f'{key} ging in "{dialog_name}" niet rond: {seen}')
    app.key('Escape')
    app.gone('dialog', dialog_name)


def add_dialog_and_pairing_sheet_hold_the_focus(work):
    with Dorv(work) as dorv:
        dorv.pair_by_files('Werkplek Anna')
        dorv.call('PUT', '/web/me', {'role': 'beheerder', 'user_id': 1, 'name': 'Anna de Vries'})
        # A colleague without conversations: the page behind has a "Verwijderen".
        dorv.call('PATCH', '/web/admin', {'users': [
            {'id': 1, 'name': 'Anna de Vries', 'role': 'beheerder', 'active': True, 'conversations': 0, 'devices': []},
            {'id': 2, 'name': 'Bram Jansen', 'role': 'medewerker', 'active': True, 'conversations': 0, 'devices': []}]})
        section = lambda t: {'title': t, 'description': '', 'style': 'vrij', 'evidence': 'samenvatten', 'required': False}  # noqa: E731
        dorv.call('PATCH', '/web/admin', {'templates': {'intake': {'versions': [
            {'version': 1, 'updated_at': '2026-03-02T10:00:00Z', 'updated_by': 1, 'sections': [section('Aanleiding'), section('Beeld')]}]}}})
        with App(work) as app:
            app.click_button('Sjablonen', role='link')
            sizes = {n: _extents(app.find('push button', n))[2:] for n in ('Aanleiding omhoog', 'Aanleiding omlaag', 'Beeld omlaag')}
            log('pijlen:', ', '.join(f'{n} {w}×{h}' for n, (w, h) in sizes.items()))
            if len(set(sizes.values())) != 1:
                raise Failure(f'de pijlen verschillen van maat: {sizes}')

            app.click_button('Medewerkers', role='link')
            app.click_button(lambda n: n.startswith('Bram Jansen'))
            app.find('push button', 'Verwijderen')

            app.click_button('Medewerker toevoegen')
            keys_stay_inside(app, 'Medewerker toevoegen', 'Naam')
            # The steps of the report: Shift+Tab twice and Enter act inside the dialog.
            app.click_button('Medewerker toevoegen')
            app.find('dialog', 'Medewerker toevoegen')
            app.wait_for('de focus in het naamveld', lambda: app._name_of(app.focused()) == 'Naam' or None)
            app.key('shift+Tab')
            app.key('shift+Tab')
            app.key('Return')
            app.gone('dialog', 'Medewerker toevoegen')  # Enter on "Annuleren"
            if app.all('dialog', lambda n: 'definitief verwijderen' in n):
                raise Failure('Enter in de dialoog opende de vraag van een rij erachter')

            app.click_button('Apparaat koppelen')
            # The sheet opens at its top: its heading stands inside it, not scrolled away above.
            sheet = app.find('dialog', 'Nieuw apparaat koppelen')
            heading = app.find('heading', 'Nieuw apparaat koppelen')
            app.wait_for('de focus op "Sluiten"', lambda: app._name_of(app.focused()) == 'Sluiten' or None)
            top, head = _extents(sheet)[1], _extents(heading)[1]
            log(f'het blad begint op y={top}, zijn kop op y={head}')
            if head < top:
                raise Failure(f'het blad opent niet bovenaan: de kop staat {top - head} px boven het blad')
            keys_stay_inside(app, 'Nieuw apparaat koppelen', 'Sluiten')


if __name__ == '__main__':
    run_case(add_dialog_and_pairing_sheet_hold_the_focus)
