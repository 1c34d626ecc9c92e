// The date periods of the search and activity filters, as local calendar
// dates: the Dorv compares them with the day the user sees on the clock.

export const PERIODES = Object.freeze([
  Object.freeze({ id: 'alles', tekst: 'Alle datums' }),
  Object.freeze({ id: 'vandaag', tekst: 'Vandaag' }),
  Object.freeze({ id: 'week', tekst: 'Deze week' }),
  Object.freeze({ id: 'maand', tekst: 'Deze maand' }),
  Object.freeze({ id: 'jaar', tekst: 'Dit jaar' }),
]);

const twee = (n) => String(n).padStart(2, '0');

export function lokaleDatum(d) {
  return `${String(d.getFullYear()).padStart(4, '0')}-${twee(d.getMonth() + 1)}-${twee(d.getDate())}`;
}

// Built from the calendar fields, never by subtracting hours: a day across a
// clock change is 23 or 25 hours long.
export function periodeGrenzen(periode, nu = new Date()) {
  const d = nu instanceof Date ? nu : new Date(nu);
  if (Number.isNaN(d.getTime())) return null;
  const j = d.getFullYear();
  const m = d.getMonth();
  const tot = lokaleDatum(d);
  switch (periode) {
    case 'vandaag': return { van: tot, tot };
    case 'week': {
      const terug = (d.getDay() + 6) % 7;
      return { van: lokaleDatum(new Date(j, m, d.getDate() - terug)), tot };
    }
    case 'maand': return { van: lokaleDatum(new Date(j, m, 1)), tot };
    case 'jaar': return { van: lokaleDatum(new Date(j, 0, 1)), tot };
    default: return null;
  }
}
