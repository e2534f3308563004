// "Export for Ansible": an inventory, a known-hosts file and a playbook that runs one
// command on every ticked device the way this program would (same placeholders, same order,
// keys masked in what is printed). Never a password or an access key in a file: those come
// from Ansible's own password prompt or pipe and from the environment when it runs.
import type { RecordedHostKeys } from '../lib/backend';
import { type Device, isPort } from '../lib/device';
import type { Placeholder } from '../lib/settings';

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

/** A YAML scalar Ansible never templates: JSON's string form is a YAML double-quoted one. */
const unsafe = (text: string) => `!unsafe ${JSON.stringify(text)}`;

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
    inventory.push(`      ansible_host: ${unsafe(d.address)}`);
    inventory.push(`      ansible_port: ${d.port}`);
    inventory.push(`      ansible_user: ${unsafe(d.user)}`);
    if (d.name) inventory.push(`      orvo_name: ${unsafe(d.name)}`);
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
  const playbook: string[] = [
    '# Runs one command on every device of orvo-inventory.yml as Orvo Support App would.',
    `# Access keys and service addresses come from the environment (${fromEnvironment.map(([, env]) => env).join(', ')}).`,
    `- name: ${unsafe(input.title)}`,
    '  hosts: orvo',
    '  gather_facts: false',
    '  vars:',
    '    # Held as unsafe: a "{{" in the command is text, not a template.',
    `    orvo_command: ${unsafe(input.command)}`,
  ];
  for (const [name, env] of fromEnvironment) {
    playbook.push(`    ${name}: "{{ lookup('ansible.builtin.env', '${env}', default='') }}"`);
  }
  playbook.push('  tasks:');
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
