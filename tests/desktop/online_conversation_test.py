"""An online conversation, judged by what reached the Dorv: a tone into the
microphone, another into the computer's output, a third after the default
output moved to a new device, and one marker into both at the same moment.
After "Afronden" the stand-in holds two 16 kHz mono tracks of equal length,
each with only its own side's tones, the marker at the same time in both,
and the screen shows the new conversation."""

import os
import time

import sound
from driver import App, Dorv, Failure, log, run_case

MIC, OUTPUT, AFTER_SWITCH, MARKER = 600, 1200, 2400, 4000
LENGTHS = {MIC: 1.5, OUTPUT: 1.5, AFTER_SWITCH: 1.5, MARKER: 0.3}  # s
TONE_LEVEL = 0.5  # of full scale, as sound.tone makes them
SIDES = {'mic': (MIC, MARKER), 'system': (OUTPUT, AFTER_SWITCH, MARKER)}
IN_STEP = 0.040  # s: one moment at the same place in both tracks


def online_conversation_by_content(work):
    dorv = Dorv(work)
    app = None
    modules = []
    try:
        dorv.pair_by_files('Werkplek Anna')
        tones = {
            'mic': sound.tone(work, 'mic', MIC, LENGTHS[MIC]),
            'output': sound.tone(work, 'output', OUTPUT, LENGTHS[OUTPUT]),
            'after': sound.tone(work, 'after', AFTER_SWITCH, LENGTHS[AFTER_SWITCH]),
            'marker': sound.tone(work, 'marker', MARKER, LENGTHS[MARKER]),
        }
        mic_sink = os.environ['MORQUEL_TEST_MIC_SINK']
        first_output = os.environ['MORQUEL_TEST_OUTPUT']

        app = App(work)
        app.click_button('Nieuw gesprek')
        app.click_button('Online gesprek · microfoon en computer', role='radio button')
        app.click_button('Ik heb toestemming gevraagd voor deze opname.', role='check box')
        app.click_button('Opname starten')
        app.find('push button', 'Afronden')
        sound.wait_recording_from('morquel_mic', f'{first_output}.monitor')
        log('de opname neemt de microfoon en de uitvoer op')

        sound.play(tones['mic'], device=mic_sink)
        sound.play(tones['output'])
        # A new output device becomes the default; the recording follows it.
        modules.append(sound.pactl('load-module', 'module-null-sink', 'sink_name=morquel_tweede',
                                   'sink_properties=device.description=Koptelefoon').strip())
        sound.pactl('set-default-sink', 'morquel_tweede')
        sound.wait_recording_from('morquel_mic', 'morquel_tweede.monitor')
        log('de opname volgt de nieuwe standaarduitvoer')
        sound.play(tones['after'])
        # One stream into both sides: the combined sink plays it to both at once.
        modules.append(sound.pactl('load-module', 'module-combine-sink', 'sink_name=morquel_beide',
                                   f'slaves={mic_sink},morquel_tweede').strip())
        sound.play(tones['marker'], device='morquel_beide')

        app.click_button('Afronden')
        app.click_in_dialog('Opname afronden', 'Afronden')

        conv = wait_completed(dorv)
        log(f'de Dorv heeft gesprek {conv["id"]} met {sorted(conv["tracks"])}')
        # After the upload the app opens the new conversation, waiting on the Dorv.
        outcome = app.wait_for('het gesprek op het scherm', lambda: (
            'gesprek' if app.all('heading', 'Je verslag wordt gemaakt')
            else 'fout' if app.shows_text('Dit scherm kon niet worden geladen') else None))
        if outcome != 'gesprek':
            raise Failure('na het versturen toont het scherm "Dit scherm kon niet worden geladen"')
        waiting = lambda n: n.endswith('In de wachtrij op de Dorv')  # noqa: E731
        app.wait_for('de stap "In de wachtrij op de Dorv"', lambda: app.all('list item', waiting))
        log('het scherm toont het nieuwe gesprek')
        # The list of conversations shows it with the duration the completion gave.
        app.click_button('Gesprekken', role='link')
        length = f'{round(conv["duration_sec"])} sec'
        row = app.wait_for('het gesprek in de lijst', lambda: (lambda r: r[0] if r else None)(
            app.all('list item', lambda n: n.endswith('Wacht op verwerking') or 'Wacht op verwerking' in n)))
        if length not in app.text(row) and length not in (row.name or ''):
            raise Failure(f'de lijst toont {row.name!r}, zonder de duur {length!r}')
        check_tracks(work, dorv, conv)
    finally:
        if app:
            app.stop()
        for m in reversed(modules):
            try:
                sound.pactl('unload-module', m)
            except Exception:
                pass
        dorv.stop()


def wait_completed(dorv):
    while True:
        convs = [c for c in dorv.call('GET', '/sync/conversations') if c['completed']]
        if convs:
            return convs[0]
        time.sleep(0.2)


def check_tracks(work, dorv, conv):
    if sorted(conv['tracks']) != ['mic', 'system']:
        raise Failure(f'de Dorv kreeg de sporen {sorted(conv["tracks"])}')
    faults = []
    found = {}
    for name, own in SIDES.items():
        head = dorv.call('GET', f'/sync/conversations/{conv["id"]}/tracks/{name}')['wav']
        if not head or (head['format'], head['channels'], head['rate'], head['bits'], head['sizes_ok']) != (1, 1, 16000, 16, True):
            raise Failure(f'spoor {name} is geen 16 kHz mono 16-bit WAV: {head}')
        data = dorv.call('GET', f'/sync/conversations/{conv["id"]}/tracks/{name}/bytes', raw=True)
        with open(os.path.join(work, f'{name}.wav'), 'wb') as f:
            f.write(data)  # kept for a look when the case fails (MORQUEL_DESKTOP_KEEP=1)
        _, _, _, samples = sound.read_track(data)
        lv = sound.levels(samples, list(LENGTHS))
        # A tone is there when it lasts at a tenth of its level (about -20 dB).
        runs = {f: sound.longest_run(v, TONE_LEVEL / 10) for f, v in lv.items()}
        held = {f: sound.total_time(v, TONE_LEVEL / 10) for f, v in lv.items()}
        log(f'spoor {name}: {head["samples"]} samples; tonen ' + ', '.join(
            f'{f} Hz {held[f]:.2f} s (aaneen {runs[f]:.2f} s)' for f in lv))
        for f in own:
            # The windows at a tone's two ends hold part of it: a whole tone shows a little shorter.
            if held[f] < LENGTHS[f] * 0.9:
                faults.append(f'spoor {name} mist (een deel van) de toon van {f} Hz: {held[f]:.2f} s van {LENGTHS[f]} s')
        for f in set(lv) - set(own):
            if runs[f] >= 0.05:
                faults.append(f'spoor {name} houdt de toon van {f} Hz van de andere kant ({runs[f]:.2f} s)')
        found[name] = {'samples': head['samples'], 'marker': sound.onset(lv[MARKER])}
    if faults:
        raise Failure('; '.join(faults))
    offset = found['system']['marker'] - found['mic']['marker']
    log(f'marker: microfoon {found["mic"]["marker"]:.3f} s, systeem {found["system"]["marker"]:.3f} s '
        f'(verschil {offset * 1000:+.0f} ms)')
    if abs(offset) > IN_STEP:
        faults.append(f'de marker ligt {offset * 1000:+.0f} ms verschoven in het systeemspoor (toegestaan ±40 ms)')
    # Of equal length: the tracks of one time line end at the same sample.
    if found['mic']['samples'] != found['system']['samples']:
        faults.append(f'de sporen zijn niet even lang: microfoon {found["mic"]["samples"]}, '
                      f'systeem {found["system"]["samples"]} samples')
    if faults:
        raise Failure('; '.join(faults))


if __name__ == '__main__':
    run_case(online_conversation_by_content)
