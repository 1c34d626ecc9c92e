"""The end of a recording while the Dorv hangs: once the recording is safe on
the device, the screen moves on to "Mijn werkdag" while the Dorv still holds
the send, with the notes typed until then saved. The Dorv then refuses that
send; the background pass sends the recording later, and the workday, never
left, lists its conversation, whose notes reached the Dorv."""

from driver import App, Dorv, Failure, log, run_case

NOTES = 'Sanne belt morgen terug'


def recording_end_with_a_hanging_dorv(work):
    with Dorv(work) as dorv:
        dorv.pair_by_files('Werkplek Anna')
        with App(work) as app:
            app.click_button('Nieuw gesprek')
            app.click_button('Ik heb toestemming gevraagd voor deze opname.', role='check box')
            app.click_button('Opname starten')
            app.find('push button', 'Afronden')
            notes_field = app.find('entry', 'Mijn notities')
            app.click(notes_field)
            app.type(NOTES)
            app.wait_for('de notities in het veld', lambda: app.text(notes_field) == NOTES)
            # The Dorv takes the creation of the conversation and never answers it.
            dorv.call('POST', '/faults',
                      {'method': 'POST', 'path': '/api/v1/recordings', 'responses': [{'hang': True}]})
            app.click_button('Afronden')
            app.click_in_dialog('Opname afronden', 'Afronden')

            app.find('heading', 'Mijn werkdag')
            app.find('heading', lambda n: n.startswith('Wacht op verzending'))
            held = [e for e in dorv.call('GET', '/log')['entries']
                    if e['method'] == 'POST' and e['path'] == '/api/v1/recordings']
            if dorv.call('GET', '/sync/conversations'):
                raise Failure('de Dorv heeft het gesprek al: de send hing niet')
            log(f'de werkdag staat er terwijl de Dorv de verzending vasthoudt ({len(held)} verzoek)')

            dorv.call('POST', '/hung/release', {'status': 503, 'body': {'detail': 'even niet'}})
            log('de Dorv weigert de vastgehouden verzending')
            # The background pass sends it; the workday, never left, lists it.
            conv = app.wait_for('het verstuurde gesprek op de Dorv', lambda: (
                lambda c: c[0] if c and c[0]['completed'] else None)(dorv.call('GET', '/sync/conversations')))
            app.find('heading', lambda n: n.startswith('Wordt voor je gemaakt'))
            app.gone('heading', lambda n: n.startswith('Wacht op verzending'))
            app.find('list item', lambda n: n.startswith('Oudergesprek'))
            if not app.all('heading', 'Mijn werkdag'):
                raise Failure('de werkdag is verlaten')
            log(f'de werkdag toont gesprek {conv["id"]} zonder weg en terug te gaan')
            notes = app.wait_for('de notities op de Dorv', lambda: (
                lambda c: (c[0].get('notes') or {}).get('text') if c else None)(
                    dorv.call('GET', '/sync/conversations')))
            if notes != NOTES:
                raise Failure(f'de Dorv kreeg de notities {notes!r}')
            log(f'de notities staan op de Dorv: {notes!r}')


if __name__ == '__main__':
    run_case(recording_end_with_a_hanging_dorv)
