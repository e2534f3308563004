// The record's panels are not on the first screen: they come in a chunk of their own, fetched
// (from the program's embedded files) on the first opening of either.
let panels: Promise<typeof import('./panels')> | undefined;

export const loadPanels = () => (panels ??= import('./panels'));
export const loadHistoryPanel = () => loadPanels().then((m) => m.HistoryPanel);
export const loadReportPanel = () => loadPanels().then((m) => m.ReportPanel);
