import { describe, expect, it } from 'vitest';
import { buildEntry, historyDevice, localTime, type HistoryEntry } from '../record/history';
import { htmlReport, inPeriod, textReport, type ReportInput } from '../record/report';

const device = historyDevice('10.0.0.5', '22', 'orvo');

function entry(at: Date, command: string, shown: string, error?: string): HistoryEntry {
  return buildEntry({ device, started: at, ended: new Date(at.getTime() + 250), command, shown, error, password: 'kelp' });
}

const entries = [
  entry(new Date(2026, 11, 14, 9, 0, 0), 'hostname', 'old\n'),
  entry(new Date(2026, 11, 15, 14, 3, 12), 'uptime', 'up 3 days\n'),
  entry(new Date(2026, 11, 15, 14, 5, 0), 'echo kelp; exit 3', 'kelp\nCommand error, exited with status 3', 'Command error, exited with status 3'),
];

function input(extra: Partial<ReportInput> = {}): ReportInput {
  return {
    device: { name: 'Shop 12 kiosk', address: '10.0.0.5', port: 22, user: 'orvo' },
    program: 'Orvo Support App 0.1.0',
    period: { kind: 'visit', from: new Date(2026, 11, 15, 14, 0), to: new Date(2026, 11, 15, 15, 0) },
    entries,
    ...extra,
  };
}

describe('the text report', () => {
  it('names the device and program and lists each command of the period with its outcome and output', () => {
    const text = textReport(input(), localTime);
    const off = localTime(new Date(2026, 11, 15)).slice(-6);
    expect(text).toBe(
      [
        'Record of work',
        '',
        'Device:   Shop 12 kiosk',
        'Address:  10.0.0.5',
        'Port:     22',
        'User:     orvo',
        'Program:  Orvo Support App 0.1.0',
        `Period:   This visit, from 2026-12-15 14:00:00 ${off} to 2026-12-15 15:00:00 ${off}`,
        'Commands: 2',
        '',
        '='.repeat(72),
        `1. 2026-12-15 14:03:12 ${off} · Success · 0.3 s · 10 bytes`,
        '='.repeat(72),
        'Command:',
        'uptime',
        '',
        'Output:',
        'up 3 days',
        '',
        '='.repeat(72),
        `2. 2026-12-15 14:05:00 ${off} · Exited with status 3 · 0.3 s · 54 bytes`,
        '='.repeat(72),
        'Command:',
        'echo ${CONNECTION_PASS}; exit 3',
        '',
        'Output:',
        '${CONNECTION_PASS}\nCommand error, exited with status 3',
        '',
      ].join('\n'),
    );
    expect(text).not.toContain('kelp');
  });

  it('takes a range of whole days, both ends included', () => {
    const days = { kind: 'days', from: '2026-12-14', to: '2026-12-14' } as const;
    expect(entries.map((e) => inPeriod(e, days))).toEqual([true, false, false]);
    expect(textReport(input({ period: { kind: 'days', from: '2026-12-14', to: '2026-12-15' } }), localTime)).toContain(
      'Commands: 3',
    );
    expect(textReport(input({ period: { kind: 'days', from: '2026-12-01', to: '2026-12-02' } }), localTime)).toContain(
      'No commands in this period.',
    );
  });
});

describe('the HTML report', () => {
  it('escapes every text from the device and loads nothing', () => {
    const hostile = entry(new Date(2026, 11, 15, 14, 10), 'echo "<script>alert(1)</script>"', `<img src=x onerror=alert(1)>&'"\n`);
    const html = htmlReport(input({ entries: [hostile], device: { ...input().device, name: '<b>kiosk</b>' } }), localTime);
    expect(html).not.toMatch(/<script|<img|<b>/);
    expect(html).toContain('&#60;img src=x onerror=alert(1)&#62;&#38;&#39;&#34;');
    expect(html).toContain(`content="default-src 'none'; style-src 'unsafe-inline'"`);
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.querySelectorAll('pre')[1].textContent).toBe(`<img src=x onerror=alert(1)>&'"\n`);
    expect(doc.title).toBe('Record of work: <b>kiosk</b>');
  });
});
