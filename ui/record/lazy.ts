// The record's panels are not on the first screen: each is its own chunk, fetched (from the
// program's embedded files) on its first opening.
let historyPanel: Promise<typeof import('./HistoryPanel.svelte').default> | undefined;
let reportPanel: Promise<typeof import('./ReportPanel.svelte').default> | undefined;

export const loadHistoryPanel = () => (historyPanel ??= import('./HistoryPanel.svelte').then((m) => m.default));
export const loadReportPanel = () => (reportPanel ??= import('./ReportPanel.svelte').then((m) => m.default));
