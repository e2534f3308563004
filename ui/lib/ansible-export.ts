// "Export for Ansible": an inventory, a known-hosts file and a playbook that runs one
// command on every ticked device the way this program would (same placeholders, same order,
// keys masked in what is printed). Never a password or an access key in a file: those come
// from Ansible's own password prompt or pipe and from the environment when it runs.
import { type Device, isPort } from './device-book';

export const EXPORT_FILES = {
  inventory: 'orvo-inventory.yml',
  knownHosts: 'orvo-known-hosts',
  playbook: 'orvo-playbook.yml',
} as const;

/** The placeholders in the order the backend replaces them, with what each becomes in Jinja. */
const PLACEHOLDERS: [string, string][] = [
  ['${CONNECTION_HOST}', 'ansible_host'],
  ['${CONNECTION_PORT}', 'ansible_port | string'],
  ['${CONNECTION_USER}', 'ansible_user'],
  ['${CONNECTION_PASS}', "ansible_password | default('')"],
  ['${API_ORVO_SYSTEM_CORE_URL}', 'orvo_core_api_url'],
  ['${API_ORVO_SYSTEM_CORE_KEY}', 'orvo_core_api_key'],
  ['${API_SOCKET_SERVER_URL}', 'orvo_socket_server_url'],
  ['${API_SOCKET_SERVER_KEY}', 'orvo_socket_server_key'],
];

/** Play variables read from the environment, under the program's own setting names. */
const FROM_ENVIRONMENT: [string, string, string][] = [
  ['orvo_core_api_url', 'ORVO_CORE_API_URL', '${API_ORVO_SYSTEM_CORE_URL}'],
  ['orvo_core_api_key', 'ORVO_CORE_API_KEY', '${API_ORVO_SYSTEM_CORE_KEY}'],
  ['orvo_socket_server_url', 'ORVO_SOCKET_SERVER_URL', '${API_SOCKET_SERVER_URL}'],
  ['orvo_socket_server_key', 'ORVO_SOCKET_SERVER_KEY', '${API_SOCKET_SERVER_KEY}'],
];

/** A YAML scalar Ansible never templates: JSON's string form is a YAML double-quoted one. */
const unsafe = (text: string) => `!unsafe ${JSON.stringify(text)}`;

/** The `[address]:port` (or bare address for 22) that known_hosts files name a device by. */
export const knownHostsName = (d: Pick<Device, 'address' | 'port'>) => (d.port === 22 ? d.address : `[${d.address}]:${d.port}`);

async function hashedNameMatches(field: string, name: string): Promise<boolean> {
  // |1|base64(salt)|base64(HMAC-SHA1(salt, name)), as `ssh-keygen -H` writes it.
  const m = /^\|1\|([^|]+)\|([^|]+)$/.exec(field);
  const subtle = globalThis.crypto?.subtle;
  if (!m || !subtle) return false;
  try {
    const bytes = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const key = await subtle.importKey('raw', bytes(m[1]), { name: 'HMAC', hash: 'SHA-1' }, false, ['sign']);
    const mac = new Uint8Array(await subtle.sign('HMAC', key, new TextEncoder().encode(name)));
    const want = bytes(m[2]);
    return mac.length === want.length && mac.every((b, i) => b === want[i]);
  } catch {
    return false;
  }
}

/** The lines of `knownHosts` (OpenSSH format) that name the device, plain or hashed. */
export async function hostKeyLines(knownHosts: string, device: Pick<Device, 'address' | 'port'>): Promise<string[]> {
  const name = knownHostsName(device);
  const found: string[] = [];
  for (const line of knownHosts.split('\n')) {
    const trimmed = line.trim();
    if (!trimmed || trimmed.startsWith('#') || trimmed.startsWith('@')) continue;
    const field = trimmed.split(/\s+/, 1)[0];
    const names = field.split(',');
    if (names.includes(name) || (await hashedNameMatches(field, name))) found.push(trimmed);
  }
  return found;
}

export interface ExportInput {
  devices: Device[];
  /** The program's known_hosts text ('' when it has none). */
  knownHosts: string;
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
    `    ansible_ssh_common_args: ${JSON.stringify(
      `-o UserKnownHostsFile="{{ inventory_dir }}/${EXPORT_FILES.knownHosts}" -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes`,
    )}`,
    '    # No terminal: the output gains no carriage returns and no standard error.',
    '    ansible_ssh_use_tty: false',
    '  hosts:',
  ];
  for (const [i, d] of devices.entries()) {
    const lines = await hostKeyLines(input.knownHosts, d);
    if (lines.length) keyLines.push(...lines);
    else {
      unconfirmed.push(d);
      keyLines.push(`# ${knownHostsName(d)}: no host key recorded (never confirmed in Orvo Support App); ssh refuses it`);
    }
    inventory.push(`    orvo_device_${i + 1}:`);
    inventory.push(`      ansible_host: ${unsafe(d.address)}`);
    inventory.push(`      ansible_port: ${d.port}`);
    inventory.push(`      ansible_user: ${unsafe(d.user)}`);
    if (d.name) inventory.push(`      orvo_name: ${unsafe(d.name)}`);
    if (!lines.length) inventory.push('      orvo_host_key: unconfirmed');
  }

  const used = (placeholder: string) => input.command.includes(placeholder);
  const expanded = PLACEHOLDERS.reduce((expr, [from, to]) => `${expr} | replace(${JSON.stringify(from)}, ${to})`, 'orvo_command');
  // Masked as the program's output masks the keys, and the password with them.
  const mask =
    '{% set o = namespace(text=orvo_run.stdout) %}' +
    "{% for secret, mark in [(orvo_core_api_key, '${API_ORVO_SYSTEM_CORE_KEY}'), (orvo_socket_server_key, '${API_SOCKET_SERVER_KEY}'), (ansible_password | default(''), '${CONNECTION_PASS}')] %}" +
    '{% if secret %}{% set o.text = o.text | replace(secret, mark) %}{% endif %}{% endfor %}{{ o.text }}';
  const playbook: string[] = [
    '# Runs one command on every device of orvo-inventory.yml as Orvo Support App would.',
    `# Access keys and service addresses come from the environment (${FROM_ENVIRONMENT.map(([, env]) => env).join(', ')}).`,
    `- name: ${unsafe(input.title)}`,
    '  hosts: orvo',
    '  gather_facts: false',
    '  vars:',
    '    # Held as unsafe: a "{{" in the command is text, not a template.',
    `    orvo_command: ${unsafe(input.command)}`,
  ];
  for (const [name, env] of FROM_ENVIRONMENT) {
    playbook.push(`    ${name}: "{{ lookup('ansible.builtin.env', '${env}', default='') }}"`);
  }
  playbook.push('  tasks:');
  // A value the command needs must be there; said plainly, before the task that logs nothing.
  const needed = FROM_ENVIRONMENT.filter(([, , placeholder]) => used(placeholder));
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
