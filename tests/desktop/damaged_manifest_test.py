"""A recording whose manifest.json was cut short, beside a sound one, in the
vault of a device whose Dorv does not answer: the app lists both ("2 opnames
staan hier veilig…"), its manifest is made anew from the track, and the
damaged file is kept beside it."""

import json
import os
import subprocess
import wave

from driver import App, Dorv, Failure, log, run_case


def vault_identity():
    """A vault identity in the keyring, as the app makes one; answers its recipient."""
    key = subprocess.run(['age-keygen'], check=True, capture_output=True, text=True).stdout
    secret = next(l for l in key.splitlines() if l.startswith('AGE-SECRET-KEY-1'))
    subprocess.run(['secret-tool', 'store', '--label=Morquel vault-identity', 'service', 'nl.morquel.client',
                    'account', 'vault-identity'], input=secret.encode(), check=True)
    return subprocess.run(['age-keygen', '-y'], input=key, check=True, capture_output=True, text=True).stdout.strip()


def put_recording(vault, work, recipient, local_id, seconds):
    """A finished recording as a stop leaves it: its track encrypted, its manifest."""
    folder = os.path.join(vault, local_id)
    os.makedirs(folder)
    plain = os.path.join(work, f'{local_id}.wav')
    with wave.open(plain, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b'\x10\x00' * int(seconds * 16000))
    subprocess.run(['age', '-r', recipient, '-o', os.path.join(folder, 'mic.wav.age'), plain], check=True)
    manifest = {'local_id': local_id, 'meta': {'ctype': 'intake', 'goal': None, 'participants': None, 'consent': True,
                                                'title': 'Intake'},
                'duration_sec': float(seconds), 'started_at': local_id,
                'tracks': [{'name': 'mic', 'file': 'mic.wav.age', 'uploaded': False, 'gepland': False}],
                'conversation_id': None, 'geblokkeerd': None, 'bezig': False, 'overgeslagen_sporen': [],
                'afgerond': False, 'dorv_fingerprint': None, 'wacht_op_bevestiging': False, 'resample_cid': None}
    text = json.dumps(manifest, indent=2)
    with open(os.path.join(folder, 'manifest.json'), 'w') as f:
        f.write(text)
    return folder, text


def damaged_manifest_is_shown(work):
    with Dorv(work) as dorv:
        dorv.pair_by_files('Werkplek Anna')
    # From here on the Dorv does not answer.
    vault = os.path.join(os.environ['XDG_DATA_HOME'], 'nl.morquel.client', 'vault')
    recipient = vault_identity()
    put_recording(vault, work, recipient, '1765800000000', 2)
    damaged, text = put_recording(vault, work, recipient, '1765800100000', 3)
    cut = text[:len(text) // 2]
    with open(os.path.join(damaged, 'manifest.json'), 'w') as f:
        f.write(cut)

    with App(work) as app:
        app.find('heading', 'Geen verbinding met de Dorv')
        line = app.wait_for('de regel over de opnames op dit apparaat', lambda: (
            'twee' if app.shows_text(lambda t: t.startswith('2 opnames staan hier veilig versleuteld opgeslagen'))
            else 'een' if app.shows_text(lambda t: t.startswith('1 opname staat hier veilig')) else None))
        if line != 'twee':
            raise Failure('het scherm telt de opname met het beschadigde manifest niet mee')
        log('het scherm zegt "2 opnames staan hier veilig versleuteld opgeslagen"')

        with open(os.path.join(damaged, 'manifest.json.beschadigd')) as f:
            if f.read() != cut:
                raise Failure('het beschadigde manifest is niet ongewijzigd bewaard')
        with open(os.path.join(damaged, 'manifest.json')) as f:
            rebuilt = json.load(f)
        if [t['name'] for t in rebuilt['tracks']] != ['mic'] or rebuilt['duration_sec'] != 3.0:
            raise Failure(f'het nieuwe manifest klopt niet: {rebuilt}')
        log('het manifest is opnieuw opgebouwd uit het spoor; het beschadigde staat ernaast')


if __name__ == '__main__':
    run_case(damaged_manifest_is_shown)
