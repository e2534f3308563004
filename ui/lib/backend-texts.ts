// The backend's own sentences (or their fixed parts) that the page recognises, all here.
// They are kept in backend-texts.json, which a C++ test (tests/shell/page_texts_test.cpp)
// compares with the backend's text headers: a sentence changed on one side only fails it.
export {
  cancelled,
  exitedWithStatus,
  gatewayBehindGateway,
  gatewayItself,
  hostKeyChanged,
  hostKeyChangedEnd,
  hostKeyChangedMid,
  hostKeyInsteadOf,
  keyNeedsPassphrase,
  needsConnectionPassword,
  notUtf8,
  osError,
  remoteExists,
  rootNeedsPassword,
  secretUnavailable,
  sessionLost,
  silence,
  transferCancelled,
} from './backend-texts.json';

/** `text` as a regular expression that matches exactly it. */
export const literal = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
