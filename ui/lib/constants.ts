import { buildCatalogue } from './catalogue';
import { readSettings, type OrvoSettings } from './settings';

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
}

export function buildAppConstants(settings: OrvoSettings) {
  return deepFreeze({
    appName: 'Orvo Support App',
    appData: 'data',
    hostLabel: 'Device Address',
    portLabel: 'Device SSH Port',
    userLabel: 'Username',
    passLabel: 'Password',
    updateConfigOnStartLabel: 'Update remote config on start app',
    hostTitle: 'SSH Address of Device',
    portTitle: 'SSH Port of Device',
    userTitle: 'Username to authenticate to device',
    passTitle: 'Password to authenticate to device',
    connectLabel: '<strong><u>C</u></strong>onnect',
    updateRemoteConfigLabel: '<strong><u>U</u></strong>pdate remote config',
    disconnectLabel: '<strong><u>D</u></strong>isconnect',
    sendSshCommandLabel: '<strong><u>S</u></strong>end command',
    copyCommandResultLabel: '<strong><u>C</u></strong>opy result',
    abortCommandLabel: '<strong><u>A</u></strong>bort',
    historyLabel: '<strong><u>H</u></strong>istory',
    saveResultLabel: 'Save <strong><u>r</u></strong>esult…',
    saveReportLabel: 'Save re<strong><u>p</u></strong>ort…',
    filesLabel: '<strong><u>F</u></strong>iles',
    keepHistoryLabel: 'Keep a history of commands',
    clearHistoryLabel: 'Clear history',
    selectCommandLabel: 'Select Command',
    commandLabel: 'Command',
    commandResultLabel: 'Command Result',
    selectOptionNone: '-- None --',
    preDefinedCommands: buildCatalogue(settings),
    config: {
      defaultConnectionHost: settings.deviceHost,
      defaultConnectionPort: '22',
      defaultConnectionUser: 'orvo',
      defaultConnectionPass: settings.defaultPass,
      defaultUpdateConfigOnStart: true,
      defaultKeepHistory: true,
    },
    classes: {
      toastError: 'bg-error-400',
    },
    toastMessages: {
      commandExecutedSuccessfully: 'Command executed successfully',
      updateRemoteConfigExecutedSuccessfully: 'Update remote config executed successfully',
    },
    files: {
      localConfigFileName: 'data/config.json',
      remoteConfigFileName: 'data/remote-config.json',
      historyFolder: 'data/history',
    },
    urls: {
      remoteConfig: `${settings.downloadBaseUrl}/orvo-support-app/remote-config.json`,
      velmoraSite: settings.siteUrl,
    },
  });
}

export type AppConstants = ReturnType<typeof buildAppConstants>;

export const appConstants: AppConstants = buildAppConstants(readSettings());

/** Texts of the frame itself (header switch, notifications, error page). */
export const frameTexts = deepFreeze({
  lightSwitchLabel: 'Light Switch',
  lightSwitchTitle: 'Toggle light or dark mode.',
  dismissToastLabel: 'Dismiss toast',
  dismissToastMark: '✕',
  missingToastMessage: 'Missing Toast Message',
  /** Under the newest notification: how many others are queued behind it. */
  moreToasts: (n: number) => `+${n} more`,
  notFound: { status: 404, message: 'Not Found' },
  internalError: { status: 500, message: 'Internal Error' },
  logoAlt: 'Velmora',
  // The logo link's accessible name: the word mark it shows, "orvo by velmora".
  logoLabel: 'Orvo by Velmora',
});

/** Texts of the command console's result view and its find bar. */
export const consoleTexts = deepFreeze({
  findLabel: 'Find',
  findPrevious: 'Previous',
  findNext: 'Next',
  findClose: 'Close find',
  findCloseMark: '✕',
  findCounting: 'Counting…',
  findNoMatches: 'No matches',
  findMatches: (total: number) => (total === 1 ? '1 match' : `${total} matches`),
  findMatchOf: (index: number, total: number) => `${index} of ${total}`,
});

/** Texts of the command history, its view in the console and the reports made from it. */
export const historyTexts = deepFreeze({
  viewTitle: 'History',
  empty: 'No commands recorded for this device yet.',
  off: 'The history is off: new commands are not recorded.',
  close: 'Close history',
  loading: 'Reading the history…',
  confirmClear: 'Clear the history of this device? Its recorded commands and outputs are deleted.',
  clearConfirm: 'Clear',
  clearCancel: 'Keep',
  cleared: 'History cleared',
  outcome: {
    success: 'Success',
    exit: (status: number) => `Exited with status ${status}`,
    error: 'Error',
    cancelled: 'Cancelled',
    silence: 'No output for 5 s',
  },
  saved: (path: string) => `Saved to ${path}`,
  transfer: {
    /** The entry's line in lists: "pull /var/log/syslog → syslog". */
    line: (direction: 'pull' | 'push', remote: string, local: string) =>
      direction === 'pull' ? `pull ${remote} → ${local}` : `push ${local} → ${remote}`,
    remote: 'Remote path',
    local: 'Local file',
    size: 'Size',
    sha256: 'SHA-256',
    method: 'Method',
    asRoot: 'As root',
    yes: 'yes',
    no: 'no',
    error: 'Error',
    label: 'Transfer',
    details: 'Details',
  },
  resultFileName: (time: string) => `result-${time}.txt`,
  reportFileName: (time: string) => `report-${time}`,
  report: {
    title: 'Record of work',
    device: 'Device',
    address: 'Address',
    port: 'Port',
    user: 'User',
    program: 'Program',
    period: 'Period',
    visit: 'This visit',
    days: 'Days',
    from: 'from',
    to: 'to',
    commandCount: 'Commands',
    command: 'Command',
    outcome: 'Outcome',
    duration: 'Duration',
    output: 'Output',
    outputSize: (bytes: number) => `${bytes.toLocaleString('en-US')} bytes`,
    none: 'No commands in this period.',
    choose: 'Report of',
    save: 'Save',
    cancel: 'Cancel',
  },
});

/** Texts of the dialog shown when a device presents a host key other than the known one. */
export const hostKeyTexts = deepFreeze({
  title: 'The device’s host key has changed',
  device: 'Device',
  portSeparator: ' port ',
  knownKey: 'Known key',
  newKey: 'New key',
  meaning:
    'A device presents a new key after it was reinstalled or replaced. If neither happened, someone may be ' +
    'between this computer and the device: do not trust the new key then.',
  checkBefore: 'Before trusting it, compare the new fingerprint with the one the device prints for this command:',
  keyPreferred:
    'This program asks a device for a key of the type it already knows for it; a device it has not met yet is ' +
    'asked for its ECDSA key first, then Ed25519, then RSA.',
  /** Where an OpenSSH server keeps the public host key of each type. */
  keyFiles: {
    'ecdsa-sha2-nistp256': '/etc/ssh/ssh_host_ecdsa_key.pub',
    'ecdsa-sha2-nistp384': '/etc/ssh/ssh_host_ecdsa_key.pub',
    'ecdsa-sha2-nistp521': '/etc/ssh/ssh_host_ecdsa_key.pub',
    'ssh-ed25519': '/etc/ssh/ssh_host_ed25519_key.pub',
    'ssh-rsa': '/etc/ssh/ssh_host_rsa_key.pub',
    'ssh-dss': '/etc/ssh/ssh_host_dsa_key.pub',
  } as Record<string, string>,
  checkCommand: 'ssh-keygen -lf ',
  cancel: 'Cancel',
  trust: 'Trust new key',
  /** Which hop of a connect through a gateway the key is of. */
  hopGateway: (gateway: string, device: string) => `This is the key of the gateway ${gateway}, through which ${device} is reached.`,
  hopBehind: (gateway: string) => `This is the key of the device behind the gateway ${gateway}.`,
});

/** Texts of the device book: the picker on the connection form, its actions and notifications. */
export const deviceBookTexts = deepFreeze({
  fileName: 'data/devices.json',
  pickerLabel: 'Device book',
  /** Alt+B; no other control of the program uses it. */
  pickerAccessKey: 'b',
  pickerTitle: 'Devices connected to before, most recent first: type to filter, Down for the list, Enter to pick',
  listLabel: 'Devices',
  noMatches: 'No device matches',
  empty: 'No devices yet: each successful connection adds one',
  rememberPasswordLabel: 'Remember password or passphrase',
  rename: 'Rename…',
  renameFieldLabel: (label: string) => `Name for ${label} (empty: no name)`,
  saveName: 'Save name',
  forget: 'Forget…',
  forgetQuestion: (label: string) => `Forget ${label}? Its kept password is removed too.`,
  forgetConfirm: 'Forget',
  forgetAndClearHistory: 'Forget and clear its history',
  forgottenWithHistory: (label: string) => `${label} forgotten, its history cleared`,
  cancel: 'Cancel',
  forgotten: (label: string) => `${label} forgotten`,
  damaged: (file: string, aside: string, reason: string) =>
    `The device book ${file} could not be read (${reason}). It was set aside as ${aside}; a new book was started.`,
  exportButton: 'Export for Ansible…',
  exportTitle: 'Export for Ansible',
  exportDevices: 'Devices',
  exportCommandPick: 'Catalogue command',
  exportCommand: 'Command',
  exportSave: 'Export…',
  exportSaved: (folder: string) => `Ansible files written to ${folder}`,
  exportUnconfirmed: (labels: string) => `No host key recorded for ${labels}: connect once in this program, or Ansible refuses it`,
  exportPasswordGateway: (labels: string) =>
    `The gateway of ${labels} logs in by password, which Ansible cannot give it (it answers one password prompt): switch the gateway to key or agent login`,
});

/** Texts of the logins: the form's login method, the small questions, Reconnect. */
export const loginTexts = deepFreeze({
  methodLabel: 'Login',
  methods: { password: 'Password', key: 'Key file', agent: 'SSH agent' } as Record<string, string>,
  keyFileLabel: 'Key file',
  keyFileTitle: 'The private key file (OpenSSH or PEM format); the book keeps its path, never the key',
  chooseKeyFile: 'Choose…',
  passphraseLabel: 'Passphrase',
  passphraseTitle: (keyFile: string) => `The key file ${keyFile} is encrypted`,
  passphraseFieldTitle: 'Empty for a key without one; asked for when the key needs it',
  connectionPasswordTitle: 'This needs the password of the connection',
  connectionPasswordLabel: 'Password',
  remember: 'Remember password',
  ok: 'OK',
  /** Alt+K, in the console of a session logged in by password. */
  setUpKeyLogin: 'Set up <u>k</u>ey login…',
  setUpKeyLoginKey: 'k',
  setUpTitle: 'Set up key login on this device',
  setUpChooseKey: 'Choose a key file…',
  setUpOwnKey: 'Use this program’s own key',
  forgetPasswordTitle: 'Key login is set up. Forget the password kept for this device?',
  cancel: 'Cancel',
  /** Alt+N; the console uses D, S, C, A, H, R, P and the Files view F, L, U. */
  reconnect: 'Reco<u>n</u>nect',
  reconnectKey: 'n',
  reconnecting: (seconds: number) => `Reconnecting… ${seconds} s left`,
  reconnectFailed: (last: string) => `Reconnect gave up after two minutes: ${last}`,
  gatewayLabel: 'Gateway',
  gatewayTitle: 'A device of the book this one is reached through; None: reached directly',
  noGateway: 'None',
  gatewayPasswordTitle: (gateway: string) => `The password for the gateway ${gateway}`,
  gatewayNeedsPassword: 'no password was given for it',
  /** A failure of the gateway's own hop, or of the device behind it, said with the gateway named. */
  gatewayFailed: (gateway: string, text: string) => `Through the gateway ${gateway}: ${text}`,
});
