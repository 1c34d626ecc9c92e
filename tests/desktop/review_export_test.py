"""A conversation ready for review: every section checked, the report
approved, then downloaded as Markdown into a home that has no ~/Downloads
yet: the folder is made and holds the approved report."""

import os
import time

from driver import App, Dorv, Failure, log, run_case

REPORT = ('# Intake Jan\n## Doel\nJan wil weer **rust** in huis.\n'
          '## Afspraken\n- Jan belt de huisarts.\n- We spreken over twee weken weer.')


def review_approve_and_export(work):
    with Dorv(work) as dorv:
        dorv.pair_by_files('Werkplek Anna')
        now = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())
        row = {'id': 12, 'title': 'Intake Jan', 'status': 'te_reviewen', 'started_at': now, 'duration_sec': 1500,
               'ctype': 'intake'}
        dorv.call('PUT', '/web/gesprekken', [row])
        dorv.call('PUT', '/web/gesprek/12', {
            **row, 'report': REPORT, 'report_version': 1, 'transcript': True,
            'transcript_lines': [{'id': 1, 'ts': '00:05', 'speaker': 'Jan', 'text': 'Ja, Jan belt de huisarts.'}],
            'sectie_ids': ['doel', 'afspraken']})
        dorv.call('PUT', '/web/export', {'markdownName': 'verslag-intake-jan'})
        downloads = os.path.join(os.environ['HOME'], 'Downloads')
        if os.path.exists(downloads):
            raise Failure('de thuismap heeft al een Downloads-map')

        with App(work) as app:
            app.find('list item', lambda n: n.startswith('Intake Jan'))
            app.click_button('Nakijken', role='link')
            for section in ('Doel', 'Afspraken'):
                app.click_button(f'{section} klopt', role='toggle button')
                app.find('heading', lambda n, s=section: n.startswith(s) and 'nog nakijken' not in n)
            app.click_button('Verslag goedkeuren')
            app.click_in_dialog('Verslag goedkeuren?', 'Goedkeuren')
            app.click_button('Download Markdown')
            draft = dorv.call('GET', '/web/gesprek/12/draft')
            if not all(draft['sections'].get(s, {}).get('checked') for s in ('doel', 'afspraken')):
                raise Failure(f'de Dorv kreeg niet elk onderdeel nagekeken: {draft}')
            log('het verslag is goedgekeurd')
            path = os.path.join(downloads, 'verslag-intake-jan.md')
            app.wait_for('het bestand in ~/Downloads', lambda: os.path.exists(path) or None)
            with open(path, encoding='utf-8') as f:
                saved = f.read()
            if saved.strip() != REPORT.strip():
                raise Failure(f'het bestand houdt {saved!r}')
            log(f'het verslag staat in {path}')


if __name__ == '__main__':
    run_case(review_approve_and_export)
