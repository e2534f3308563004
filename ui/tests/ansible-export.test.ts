// The Ansible export's files as Ansible itself reads them: parsed with ansible-core's own YAML
// loader (Debian's /usr/bin/python3, which has it), never checked by substrings alone.
import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { buildExport } from '../devices/ansible-export';
import type { Device } from '../lib/device';
import type { Placeholder } from '../lib/settings';

const placeholders: Placeholder[] = [
  { placeholder: '${CONNECTION_HOST}', connection: 'host' },
  { placeholder: '${CONNECTION_PASS}', connection: 'pass' },
  { placeholder: '${API_ORVO_SYSTEM_CORE_KEY}', setting: 'ORVO_CORE_API_KEY', masked: true },
];
const recordedHostKeys = async (d: Device) => ({ name: `[${d.address}]:${d.port}`, lines: [`[${d.address}]:${d.port} ssh-ed25519 AAAA`] });

/** Each YAML text as ansible-core loads it, as JSON. */
function loadAsAnsible(texts: string[]): unknown[] {
  const script = [
    'import json, sys',
    'from ansible.parsing.yaml.loader import AnsibleLoader',
    'print(json.dumps([AnsibleLoader(text).get_single_data() for text in json.load(sys.stdin)]))',
  ].join('\n');
  const run = spawnSync('/usr/bin/python3', ['-c', script], { input: JSON.stringify(texts), encoding: 'utf8' });
  if (run.status !== 0) throw new Error(run.stderr);
  return JSON.parse(run.stdout);
}

/** The inventory and the play of each export, as Ansible reads them (one loader run for all). */
async function exported(cases: { device: Device; command: string; title?: string }[]) {
  const texts: string[] = [];
  for (const { device, command, title } of cases) {
    const { files } = await buildExport({ devices: [device], recordedHostKeys, placeholders, command, title: title ?? 'T' });
    texts.push(files[0].text, files[2].text);
  }
  const loaded = loadAsAnsible(texts) as any[];
  return cases.map((_, i) => ({ inventory: loaded[2 * i], play: loaded[2 * i + 1][0] }));
}

// Starting ansible-core's Python takes seconds on a busy machine.
const PYTHON_TIME = 60_000;

describe('Ansible export, read by Ansible', () => {
  it('holds every name and command exactly, whatever characters they have', async () => {
    const texts = [
      'say "hi": {{ not a template }} # not a comment',
      "'single' - dash: colon, [list] {map} & anchor * alias ! tag % | > `back`",
      'back\\slash \\n not an escape',
      'tab\there\nnew line\r\nend',
      'DEL\x7F and C1 \x80\x8D\x9F',
      'NEL\x85 stays NEL',
      'line\u2028separator and paragraph\u2029separator',
      'emoji 🛠️ 👩‍🔧 and astral 𝔘',
      '\uFEFFbyte-order mark, non-characters \uFFFE\uFFFF',
      ' leading and trailing blanks ',
      '',
    ];
    const cases = texts.map((text) => ({
      device: { address: '127.0.0.1', port: 2201, user: `orvo${text}`, name: text || undefined },
      command: text,
      title: text || 'T',
    }));
    for (const [i, { inventory, play }] of (await exported(cases)).entries()) {
      const text = texts[i];
      const host = inventory.orvo.hosts.orvo_device_1;
      expect(host.ansible_user, JSON.stringify(text)).toBe(`orvo${text}`);
      if (text) expect(host.orvo_name, JSON.stringify(text)).toBe(text);
      expect(play.vars.orvo_command, JSON.stringify(text)).toBe(text);
      expect(play.name, JSON.stringify(text)).toBe(text || 'T');
    }
  }, PYTHON_TIME);

  it("checks host keys even where the user's Ansible turns checking off, and reaches each device first without a secret", async () => {
    const [{ inventory, play }] = await exported([{ device: { address: '127.0.0.1', port: 2201, user: 'orvo' }, command: 'echo ${CONNECTION_PASS}' }]);
    expect(inventory.orvo.vars.ansible_host_key_checking).toBe(true);
    expect(inventory.orvo.vars.ansible_ssh_common_args).toContain('-o StrictHostKeyChecking=yes');
    const [reach, ...rest] = play.tasks;
    expect(reach).toStrictEqual({ name: 'Reach the device', 'ansible.builtin.raw': 'true', changed_when: false });
    const run = rest.find((t: any) => 'ansible.builtin.raw' in t);
    expect(run.no_log).toBe(true);
  }, PYTHON_TIME);

  it('points ssh at the key file of a key login, and leaves the agent and passwords to ssh', async () => {
    const devices = [
      { address: '127.0.0.1', port: 2201, user: 'orvo', login: 'key', keyFile: '/home/t/.ssh/id {{x}}' },
      { address: '127.0.0.1', port: 2202, user: 'orvo', login: 'agent', identity: 'SHA256:x' },
      { address: '127.0.0.1', port: 2203, user: 'orvo' },
    ];
    const loaded = await exported(devices.map((device) => ({ device, command: 'true' })));
    const hosts = loaded.map(({ inventory }) => inventory.orvo.hosts.orvo_device_1);
    expect(hosts.map((h) => h.ansible_ssh_private_key_file)).toStrictEqual(['/home/t/.ssh/id {{x}}', undefined, undefined]);
    expect(hosts.map((h) => Object.keys(h).filter((k) => /pass|identity|login/.test(k)))).toStrictEqual([[], [], []]);
  }, PYTHON_TIME);

  it('refuses a lone surrogate, naming the device or the command, rather than write something else', async () => {
    const device: Device = { address: '127.0.0.1', port: 2201, user: 'orvo' };
    const cases: [Device, string, string][] = [
      [{ ...device, name: 'Depot \uD83D' }, 'uptime', 'the name of device orvo@127.0.0.1:2201: it holds a lone surrogate (U+D83D)'],
      [{ ...device, user: 'or\uDC00vo' }, 'uptime', 'the user of device or\uFFFDvo@127.0.0.1:2201: it holds a lone surrogate (U+DC00)'],
      [device, 'echo \uDE00 end', 'the command: it holds a lone surrogate (U+DE00)'],
    ];
    for (const [d, command, text] of cases) {
      await expect(buildExport({ devices: [d], recordedHostKeys, placeholders, command, title: 'T' })).rejects.toThrow(
        `The Ansible export cannot write ${text}, which is no character`,
      );
    }
  });
});
