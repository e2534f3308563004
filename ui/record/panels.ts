// The record's panels, fetched together on the first opening of either (one chunk).
export { default as HistoryPanel } from './HistoryPanel.svelte';
export { default as ReportPanel } from './ReportPanel.svelte';
