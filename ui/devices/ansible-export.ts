// "Export for Ansible": an inventory, a known-hosts file and a playbook that runs one
// command on every ticked device the way this program would (same placeholders, same order,
// keys masked in what is printed). Never a password or an access key in a file: those come
// from Ansible's own password prompt or pipe and from the environment when it runs.
import type { RecordedHostKeys } from '../lib/backend';
import { type Device, deviceLabel, isPort } from '../lib/device';
import type { Placeholder } from '../lib/settings';
import { type LoginOf, loginOf } from '../logins/login';

export const EXPORT_FILES = {
  inventory: 'orvo-inventory.yml',
  knownHosts: 'orvo-known-hosts',
  playbook: 'orvo-playbook.yml',
} as const;

/** What each member of the connection becomes in Jinja. */
const FROM_CONNECTION: Record<string, string> = {
  host: 'ansible_host',
  port: 'ansible_port | string',
  user: 'ansible_user',
  pass: "ansible_password | default('')",
};

/** A setting's play variable: its environment variable's name in lower case. */
const playVariable = (setting: string) => setting.toLowerCase();

/** What a placeholder becomes in Jinja; one the export cannot fill is refused. */
function jinjaOf(p: Placeholder): string {
  const { setting, connection } = p;
  const jinja = setting ? playVariable(setting) : connection && Object.hasOwn(FROM_CONNECTION, connection) && FROM_CONNECTION[connection];
  if (!jinja) throw new Error(`The Ansible export cannot fill ${p.placeholder}`);
  return jinja;
}

/** Half of a UTF-16 pair on its own: no character at all, and no YAML can hold it. */
const LONE_SURROGATE = /[\uD800-\uDFFF]/u;
/**
 * What YAML does not take as it is in a double-quoted scalar (DEL, the C1 controls, the
 * non-characters at the end of the plane), or reads as a line break there (NEL, U+2028,
 * U+2029), and the byte-order mark; JSON has already escaped the C0 controls.
 */
const NOT_AS_IT_IS = /[\x7F-\x9F\u2028\u2029\uFEFF\uFFFE\uFFFF]/g;

/**
 * A YAML double-quoted scalar of exactly `text` (JSON's string form is one, once the
 * characters above are escaped). `what` names the text in the error for a lone surrogate.
 */
function quoted(text: string, what: string): string {
  const lone = LONE_SURROGATE.exec(text);
  if (lone) {
    const code = lone[0].charCodeAt(0).toString(16).toUpperCase();
    throw new Error(`The Ansible export cannot write ${what}: it holds a lone surrogate (U+${code}), which is no character`);
  }
  return JSON.stringify(text).replace(NOT_AS_IT_IS, (c) => `\\u${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`);
}

/** A YAML scalar Ansible never templates. */
const unsafe = (text: string, what: string) => `!unsafe ${quoted(text, what)}`;

/** A device as an error names it, readable whatever its texts hold. */
const named = (d: Device) => `device ${deviceLabel({ ...d, name: undefined, gateway: undefined }).replace(/[\uD800-\uDFFF]/gu, '\uFFFD')}`;

/** The known-hosts options every host's ssh is given: the exported file, nothing learnt on the way. */
const KNOWN_HOSTS_ARGS = `-o UserKnownHostsFile="{{ inventory_dir }}/${EXPORT_FILES.knownHosts}" -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes`;

/**
 * A host behind a gateway: the known-hosts options above, its key looked up under the name
 * this program keeps it by, and a ProxyCommand that reaches it with `ssh -W` through the
 * gateway, whose own key is checked against the same file. Not ProxyJump: options given with
 * -o do not reach the jump connection, which would check the gateway against the user's own
 * known_hosts. The host's values come in from `!unsafe` variables, so none is ever templated;
 * `quote` makes each option one word for Ansible's split, and the file's path one word for the
 * shell ssh runs the ProxyCommand with (its % doubled, as ssh expands %-tokens there first).
 */
const GATEWAY_ARGS =
  `${KNOWN_HOSTS_ARGS} -o {{ ('HostKeyAlias=' ~ orvo_host_key_alias) | quote }}` +
  ` -o {{ ('ProxyCommand=ssh -o ' ~ (('UserKnownHostsFile=' ~ inventory_dir ~ '/${EXPORT_FILES.knownHosts}') | quote | replace('%', '%%'))` +
  " ~ ' -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes ' ~ orvo_gateway_ssh) | quote }}";

/** A word for the shell that runs a ProxyCommand: single-quoted, its % doubled for ssh's own expansion. */
const shellWord = (text: string) => `'${text.replaceAll("'", "'\\''")}'`.replaceAll('%', '%%');

/** What ssh reads as a control or line break in a ProxyCommand, or splits a -o option at. */
const NOT_IN_A_COMMAND = /[\x00-\x1F\x7F-\x9F\u2028\u2029]/u;
/** A host name or IP address as ssh puts it into the ProxyCommand unquoted (%h) and into HostKeyAlias. */
const PLAIN_ADDRESS = /^[A-Za-z0-9._:%[\]-]+$/;

/** Refuses, with a clear error, a value the gateway's ProxyCommand could not carry as it is. */
function checkForProxy(text: string, what: string, plain = false) {
  if (NOT_IN_A_COMMAND.test(text))
    throw new Error(`The Ansible export cannot write ${what}: it holds a control character, which ssh's ProxyCommand cannot carry`);
  if (plain && (!PLAIN_ADDRESS.test(text) || text.startsWith('-')))
    throw new Error(
      `The Ansible export cannot write ${what}: ssh puts it into the gateway's ProxyCommand as it is, where only letters, digits and . _ - : % [ ] are safe`,
    );
}

/** FNV-1a, 64 bits, of the text's UTF-8: a short name for a socket, not a secret. */
function fnv1a64(text: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(text)) hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return hash.toString(16).padStart(16, '0');
}

/**
 * The ssh control socket of a host behind a gateway. Ansible names its sockets by address,
 * port and user alone, so two sites' 192.168.1.10 would share one connection, and the second
 * device's tasks would run on the first; the gateway is part of this name.
 */
const controlPath = (d: Device, g: Device) =>
  `%(directory)s/orvo-gw-${fnv1a64(JSON.stringify([d.address, d.port, d.user, g.address, g.port, g.user]))}`;

/** A gateway as the device names it, and its entry in the book, if it has one. */
export function gatewayOf(device: Device, book: readonly Device[] = []): Device | undefined {
  const g = device.gateway;
  if (!g) return undefined;
  return book.find((d) => !d.gateway && d.address === g.address && d.port === g.port && d.user === g.user) ?? { ...g };
}

/** Whether a device's gateway logs in by password, which Ansible cannot give it. */
export function gatewayUsesPassword(device: Device, book: readonly Device[] = []): boolean {
  const gateway = gatewayOf(device, book);
  return gateway !== undefined && loginOf(gateway as LoginOf).login === 'password';
}

/** The ssh options that reach the gateway, for the ProxyCommand (each word shell-quoted). */
function gatewaySsh(device: Device, gateway: Device): string {
  checkForProxy(device.address, `the address of ${named(device)}`, true);
  checkForProxy(gateway.address, `the address of the gateway of ${named(device)}`, true);
  checkForProxy(gateway.user, `the user of the gateway of ${named(device)}`);
  const words = ['-p', String(gateway.port), '-l', shellWord(gateway.user)];
  const login = loginOf(gateway as LoginOf);
  if (login.login === 'key' && login.keyFile) {
    const what = `the key file of the gateway of ${named(device)}`;
    checkForProxy(login.keyFile, what);
    // ssh expands %-tokens and ${VARIABLES} in a key file's path, and -i cannot escape them.
    if (/%|\$\{/.test(login.keyFile))
      throw new Error(`The Ansible export cannot write ${what}: ssh would read % or \${ in its path as its own tokens`);
    words.push('-i', shellWord(login.keyFile));
  }
  // An IPv6 address needs its brackets before the port.
  const target = device.address.includes(':') && !device.address.startsWith('[') ? '[%h]:%p' : '%h:%p';
  words.push('-W', target, '--', shellWord(gateway.address));
  return words.join(' ');
}

export interface ExportInput {
  devices: Device[];
  /** The backend's known_hosts lines of a device. */
  recordedHostKeys: (device: Device) => Promise<RecordedHostKeys>;
  /** The book the devices come from, where each one's gateway (its login method, its key) is found. */
  book?: readonly Device[];
  /** The backend's known_hosts lines of a device reached through a gateway. */
  recordedHostKeysVia?: (device: Device, gateway: Device) => Promise<RecordedHostKeys>;
  /** The backend's placeholders, in the order it replaces them. */
  placeholders: readonly Placeholder[];
  /** The command, placeholders not expanded. */
  command: string;
  /** What the play is called: the catalogue entry's label, or the command's first line. */
  title: string;
}

export interface ExportedFile {
  name: string;
  text: string;
}

export async function buildExport(input: ExportInput): Promise<{ files: ExportedFile[]; unconfirmed: Device[] }> {
  const devices = input.devices.filter((d) => isPort(d.port));
  const unconfirmed: Device[] = [];
  const keyLines: string[] = [];
  const inventory: string[] = [
    '# Devices exported from Orvo Support App. No password is kept here: give it to',
    '# ansible-playbook with --ask-pass or --connection-password-file, or from your own vault.',
    'orvo:',
    '  vars:',
    '    # Host keys are checked against the keys this program recorded, never learnt on the way.',
    `    ansible_ssh_common_args: ${JSON.stringify(KNOWN_HOSTS_ARGS)}`,
    '    # Also where the user\'s Ansible turns host-key checking off (host_key_checking = False puts',
    '    # StrictHostKeyChecking=no before the arguments above, and ssh takes the first value).',
    '    ansible_host_key_checking: true',
    '    # No terminal: the output gains no carriage returns and no standard error.',
    '    ansible_ssh_use_tty: false',
    '  hosts:',
  ];
  /**
   * Whether each name written has lines recorded. A gateway's lines go in once, whether it is
   * exported itself or not; devices reached directly are written as they always were.
   */
  const written = new Map<string, boolean>();
  const gatewayNames = new Set<string>();
  const unconfirmedGateways: Device[] = [];
  const recordKeys = (d: Device, { name, lines }: RecordedHostKeys, asGateway = false): boolean => {
    const known = written.get(name);
    if (known !== undefined && (asGateway || gatewayNames.has(name))) return known;
    if (asGateway) gatewayNames.add(name);
    written.set(name, lines.length > 0);
    if (lines.length) keyLines.push(...lines);
    else {
      (asGateway ? unconfirmedGateways : unconfirmed).push(d);
      keyLines.push(`# ${name}: no host key recorded (never confirmed in Orvo Support App); ssh refuses it`);
    }
    return lines.length > 0;
  };
  for (const [i, d] of devices.entries()) {
    const gateway = gatewayOf(d, input.book);
    let proxy: { alias: string; ssh: string; control: string; confirmed: boolean; password: boolean } | undefined;
    let confirmed: boolean;
    if (gateway) {
      if (!input.recordedHostKeysVia) throw new Error(`The Ansible export cannot find the host key of ${named(d)} behind its gateway`);
      if (!isPort(gateway.port)) throw new Error(`The Ansible export cannot write the port of the gateway of ${named(d)}`);
      const ssh = gatewaySsh(d, gateway);
      const gatewayConfirmed = recordKeys(gateway, await input.recordedHostKeys(gateway), true);
      const via = await input.recordedHostKeysVia(d, gateway);
      // Made of the two addresses checked above; ssh would split or cut it at anything else.
      if (!/^[A-Za-z0-9._:%@[\]-]+$/.test(via.name))
        throw new Error(`The Ansible export cannot write the host key name of ${named(d)}: ssh cannot read ${via.name} as a HostKeyAlias`);
      confirmed = recordKeys(d, via);
      proxy = { alias: via.name, ssh, control: controlPath(d, gateway), confirmed: gatewayConfirmed, password: loginOf(gateway as LoginOf).login === 'password' };
    } else confirmed = recordKeys(d, await input.recordedHostKeys(d));
    inventory.push(`    orvo_device_${i + 1}:`);
    inventory.push(`      ansible_host: ${unsafe(d.address, `the address of ${named(d)}`)}`);
    inventory.push(`      ansible_port: ${d.port}`);
    inventory.push(`      ansible_user: ${unsafe(d.user, `the user of ${named(d)}`)}`);
    if (d.name) inventory.push(`      orvo_name: ${unsafe(d.name, `the name of ${named(d)}`)}`);
    // A key login takes the same key file; the agent is ssh's own (SSH_AUTH_SOCK) as it is.
    const login = loginOf(d as LoginOf);
    if (login.login === 'key' && login.keyFile)
      inventory.push(`      ansible_ssh_private_key_file: ${unsafe(login.keyFile, `the key file of ${named(d)}`)}`);
    if (login.login === 'agent') inventory.push('      # logs in with the keys of your SSH agent (SSH_AUTH_SOCK)');
    if (!confirmed) inventory.push('      orvo_host_key: unconfirmed');
    if (proxy) {
      inventory.push(
        "      # Reached through its gateway (a ProxyCommand running ssh -W, so the gateway's host key is",
        '      # checked against the same file); its host key is recorded under the name below.',
        `      orvo_host_key_alias: ${unsafe(proxy.alias, `the host key name of ${named(d)}`)}`,
        `      orvo_gateway_ssh: ${unsafe(proxy.ssh, `the gateway of ${named(d)}`)}`,
        `      ansible_ssh_common_args: ${JSON.stringify(GATEWAY_ARGS)}`,
        '      # A connection of its own: the same address, port and user behind another gateway is another device.',
        `      ansible_control_path: ${JSON.stringify(proxy.control)}`,
      );
      if (!proxy.confirmed) inventory.push('      orvo_gateway_host_key: unconfirmed');
      if (proxy.password)
        inventory.push(
          '      # Its gateway logs in by password, which Ansible cannot give it (it answers one password',
          '      # prompt, the device\'s): switch the gateway to key or agent login in Orvo Support App.',
          '      orvo_gateway_login: password',
        );
    }
  }
  // A gateway whose key was never confirmed is named as such a device is, after the devices.
  unconfirmed.push(...unconfirmedGateways);

  const used = (placeholder: string) => input.command.includes(placeholder);
  const expanded = input.placeholders.reduce((expr, p) => `${expr} | replace(${JSON.stringify(p.placeholder)}, ${jinjaOf(p)})`, 'orvo_command');
  // Masked as the program's output masks the keys, and the password with them.
  const password = input.placeholders.filter((p) => p.connection === 'pass');
  const secrets = [...input.placeholders.filter((p) => p.masked), ...password].map((p) => `(${jinjaOf(p)}, '${p.placeholder}')`);
  const mask =
    '{% set o = namespace(text=orvo_run.stdout) %}' +
    `{% for secret, mark in [${secrets.join(', ')}] %}` +
    '{% if secret %}{% set o.text = o.text | replace(secret, mark) %}{% endif %}{% endfor %}{{ o.text }}';
  /** Play variables read from the environment, under the program's own setting names. */
  const fromEnvironment = input.placeholders.flatMap((p): [string, string, string][] =>
    p.setting ? [[playVariable(p.setting), p.setting, p.placeholder]] : [],
  );
  const command = unsafe(input.command, 'the command');
  const playbook: string[] = [
    '# Runs one command on every device of orvo-inventory.yml as Orvo Support App would.',
    `# Access keys and service addresses come from the environment (${fromEnvironment.map(([, env]) => env).join(', ')}).`,
    `- name: ${unsafe(input.title, "the play's title")}`,
    '  hosts: orvo',
    '  gather_facts: false',
    '  vars:',
    '    # Held as unsafe: a "{{" in the command is text, not a template.',
    `    orvo_command: ${command}`,
  ];
  for (const [name, env] of fromEnvironment) {
    playbook.push(`    ${name}: "{{ lookup('ansible.builtin.env', '${env}', default='') }}"`);
  }
  playbook.push(
    '  tasks:',
    '    # Carries no secret, so it may say why a device cannot be reached (its host key, the',
    '    # login, the network), which the task that logs nothing below cannot.',
    '    - name: Reach the device',
    '      ansible.builtin.raw: "true"',
    '      changed_when: false',
  );
  // A value the command needs must be there; said plainly, before the task that logs nothing.
  const needed = fromEnvironment.filter(([, , placeholder]) => used(placeholder));
  if (needed.length) {
    playbook.push(
      '    - name: The environment holds what the command uses',
      '      ansible.builtin.assert:',
      '        that:',
      ...needed.map(([name]) => `          - ${name} != ''`),
      `        fail_msg: ${JSON.stringify(`Set ${needed.map(([, env]) => env).join(', ')} in the environment of ansible-playbook`)}`,
      '        quiet: true',
    );
  }
  playbook.push(
    '    - name: Run the command (raw, so the device needs no Python)',
    `      ansible.builtin.raw: ${JSON.stringify(`{{ ${expanded} }}`)}`,
    '      register: orvo_run',
    '      # The expanded command holds the password and keys: nothing of this task is logged.',
    '      no_log: true',
    '    - name: Output',
    '      ansible.builtin.debug:',
    `        msg: ${JSON.stringify(mask)}`,
  );

  return {
    unconfirmed,
    files: [
      { name: EXPORT_FILES.inventory, text: `${inventory.join('\n')}\n` },
      { name: EXPORT_FILES.knownHosts, text: keyLines.length ? `${keyLines.join('\n')}\n` : '' },
      { name: EXPORT_FILES.playbook, text: `${playbook.join('\n')}\n` },
    ],
  };
}
