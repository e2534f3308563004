// A record of work made from a device's history: plain UTF-8 text, and a self-contained
// HTML page in the program's look. Entries carry no secret (the history masks them).
import { historyTexts } from '../lib/constants';
import type { HistoryEntry, Outcome } from './history';

export interface ReportDevice {
  name: string;
  address: string;
  port: number;
  user: string;
}

export type ReportPeriod = { kind: 'visit'; from: Date; to: Date } | { kind: 'days'; from: string; to: string };

export interface ReportInput {
  device: ReportDevice;
  program: string;
  period: ReportPeriod;
  /** Oldest first; only those inside the period are reported. */
  entries: HistoryEntry[];
}

const t = historyTexts.report;

// A transfer's entry is labelled as one; its output is its summary.
const commandLabel = (entry: HistoryEntry) => (entry.transfer ? historyTexts.transfer.label : t.command);
const outputLabel = (entry: HistoryEntry) => (entry.transfer ? historyTexts.transfer.details : t.output);

/** 2026-12-15T14:03:12.345+01:00 → 2026-12-15 14:03:12 +01:00 */
export function shownTime(time: string): string {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(?:\.\d+)?(Z|[+-]\d{2}:\d{2})$/.exec(time);
  return m ? `${m[1]} ${m[2]} ${m[3] === 'Z' ? '+00:00' : m[3]}` : time;
}

export function outcomeText(outcome: Outcome): string {
  const o = historyTexts.outcome;
  switch (outcome.kind) {
    case 'success':
      return o.success;
    case 'exit':
      return o.exit(outcome.status);
    case 'cancelled':
      return o.cancelled;
    case 'silence':
      return o.silence;
    default:
      return `${o.error}: ${(outcome as { text?: string }).text ?? ''}`;
  }
}

export function durationText(ms: number): string {
  return ms < 10_000 ? `${(ms / 1000).toFixed(1)} s` : `${Math.round(ms / 1000)} s`;
}

/** Midnight at the start of a day given as YYYY-MM-DD, local time. */
function dayStart(day: string): number {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d).getTime();
}

export function inPeriod(entry: HistoryEntry, period: ReportPeriod): boolean {
  const at = Date.parse(entry.time);
  if (Number.isNaN(at)) return false;
  if (period.kind === 'visit') return at >= period.from.getTime() && at <= period.to.getTime();
  const end = dayStart(period.to);
  return at >= dayStart(period.from) && at < new Date(end).setDate(new Date(end).getDate() + 1);
}

function periodText(period: ReportPeriod, localTime: (d: Date) => string): string {
  if (period.kind === 'visit')
    return `${t.visit}, ${t.from} ${shownTime(localTime(period.from))} ${t.to} ${shownTime(localTime(period.to))}`;
  return `${t.days} ${period.from} ${t.to} ${period.to}`;
}

interface Prepared {
  header: [string, string][];
  entries: HistoryEntry[];
}

function prepare(input: ReportInput, localTime: (d: Date) => string): Prepared {
  const entries = input.entries.filter((e) => inPeriod(e, input.period));
  return {
    header: [
      [t.device, input.device.name],
      [t.address, input.device.address],
      [t.port, String(input.device.port)],
      [t.user, input.device.user],
      [t.program, input.program],
      [t.period, periodText(input.period, localTime)],
      [t.commandCount, String(entries.length)],
    ],
    entries,
  };
}

const RULE = '='.repeat(72);

export function textReport(input: ReportInput, localTime: (d: Date) => string): string {
  const { header, entries } = prepare(input, localTime);
  const width = Math.max(...header.map(([label]) => label.length)) + 1;
  const out: string[] = [t.title, ''];
  for (const [label, value] of header) out.push(`${(label + ':').padEnd(width)} ${value}`);
  if (entries.length === 0) out.push('', t.none);
  entries.forEach((entry, i) => {
    out.push(
      '',
      RULE,
      `${i + 1}. ${shownTime(entry.time)} · ${outcomeText(entry.outcome)} · ${durationText(entry.durationMs)} · ${t.outputSize(entry.outputBytes)}`,
      RULE,
      `${commandLabel(entry)}:`,
      entry.command,
      '',
      `${outputLabel(entry)}:`,
      entry.output.endsWith('\n') ? entry.output.slice(0, -1) : entry.output,
    );
  });
  return out.join('\n') + '\n';
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The program's palette (primary 500 and the surfaces of the dark mode).
const STYLE = `
body{margin:0;padding:2rem;background:rgb(28 30 34);color:rgb(230 232 236);font:16px/1.5 system-ui,sans-serif}
h1{margin:0 0 1rem;color:rgb(81 172 58);font-size:1.5rem}
table.meta{border-collapse:collapse;margin-bottom:1.5rem}
table.meta th{text-align:left;padding:0 1rem 0 0;font-weight:600;color:rgb(170 176 186)}
section{border:1px solid rgb(60 64 72);border-radius:8px;margin:0 0 1rem;padding:1rem}
h2{margin:0 0 .5rem;font-size:1rem}
.outcome-success{color:rgb(120 200 100)}.outcome-other{color:rgb(230 140 110)}
pre{margin:.25rem 0 .75rem;padding:.75rem;background:rgb(18 19 22);border-radius:6px;overflow:auto;
font:500 .875rem/1.25rem ui-monospace,monospace;white-space:pre}
.label{color:rgb(170 176 186);font-size:.875rem}
@media print{body{background:#fff;color:#000}pre{background:#f4f4f4}section{border-color:#ccc}}
`;

export function htmlReport(input: ReportInput, localTime: (d: Date) => string): string {
  const { header, entries } = prepare(input, localTime);
  const rows = header.map(([label, value]) => `<tr><th>${escapeHtml(label)}</th><td>${escapeHtml(value)}</td></tr>`).join('');
  const sections = entries
    .map((entry, i) => {
      const cls = entry.outcome.kind === 'success' ? 'outcome-success' : 'outcome-other';
      return (
        `<section><h2>${i + 1}. ${escapeHtml(shownTime(entry.time))} · <span class="${cls}">` +
        `${escapeHtml(outcomeText(entry.outcome))}</span> · ${escapeHtml(durationText(entry.durationMs))} · ` +
        `${escapeHtml(t.outputSize(entry.outputBytes))}</h2>` +
        `<div class="label">${escapeHtml(commandLabel(entry))}</div><pre>${escapeHtml(entry.command)}</pre>` +
        `<div class="label">${escapeHtml(outputLabel(entry))}</div><pre>${escapeHtml(entry.output)}</pre></section>`
      );
    })
    .join('\n');
  return (
    '<!doctype html>\n<html lang="en"><head><meta charset="utf-8">' +
    // Nothing in a saved report may load or run anything.
    `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">` +
    `<title>${escapeHtml(`${t.title}: ${input.device.name}`)}</title><style>${STYLE}</style></head>\n<body>` +
    `<h1>${escapeHtml(t.title)}</h1><table class="meta">${rows}</table>\n` +
    (entries.length === 0 ? `<p>${escapeHtml(t.none)}</p>` : sections) +
    '\n</body></html>\n'
  );
}
