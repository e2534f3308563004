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
const named = (d: Device) => `device ${deviceLabel({ ...d, name: undefined }).replace(/[\uD800-\uDFFF]/gu, '\uFFFD')}`;

export interface ExportInput {
  devices: Device[];
  /** The backend's known_hosts lines of a device. */
  recordedHostKeys: (device: Device) => Promise<RecordedHostKeys>;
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
    `    ansible_ssh_common_args: ${JSON.stringify(
      `-o UserKnownHostsFile="{{ inventory_dir }}/${EXPORT_FILES.knownHosts}" -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes`,
    )}`,
    '    # Also where the user\'s Ansible turns host-key checking off (host_key_checking = False puts',
    '    # StrictHostKeyChecking=no before the arguments above, and ssh takes the first value).',
    '    ansible_host_key_checking: true',
    '    # No terminal: the output gains no carriage returns and no standard error.',
    '    ansible_ssh_use_tty: false',
    '  hosts:',
  ];
  for (const [i, d] of devices.entries()) {
    const { name, lines } = await input.recordedHostKeys(d);
    if (lines.length) keyLines.push(...lines);
    else {
      unconfirmed.push(d);
      keyLines.push(`# ${name}: no host key recorded (never confirmed in Orvo Support App); ssh refuses it`);
    }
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
    if (!lines.length) inventory.push('      orvo_host_key: unconfirmed');
  }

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
