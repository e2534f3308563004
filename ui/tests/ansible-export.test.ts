// The Ansible export's files as Ansible itself reads them: parsed with ansible-core's own YAML
// loader (Debian's /usr/bin/python3, which has it), never checked by substrings alone.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildExport, gatewayUsesPassword } from '../devices/ansible-export';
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

describe('Ansible export, devices behind a gateway', () => {
  const gateway = { address: '10.0.0.1', port: 2222, user: 'gw' };
  const target = (more: Partial<Device> & Record<string, unknown> = {}): Device => ({ address: '192.168.1.10', port: 22, user: 'orvo', gateway, ...more });
  const alias = (d: Device) => `[${d.address}]:${d.port}@[${d.gateway!.address}]:${d.gateway!.port}`;
  /** Recorded keys: the gateway's and each target's, but none for the names in `unknown`. */
  const keys = (unknown: string[] = []) => ({
    recordedHostKeys: async (d: Device) => {
      const name = `[${d.address}]:${d.port}`;
      return { name, lines: unknown.includes(name) ? [] : [`${name} ssh-ed25519 GW`] };
    },
    recordedHostKeysVia: async (d: Device) => {
      const name = alias(d);
      return { name, lines: unknown.includes(name) ? [] : [`${name} ssh-ed25519 TARGET`] };
    },
  });
  const build = (devices: Device[], book: Device[], unknown: string[] = []) =>
    buildExport({ devices, book, ...keys(unknown), placeholders, command: 'true', title: 'T' });

  /**
   * Each host's ssh arguments as the real Ansible templates them, split as its ssh connection
   * splits them, and the ProxyCommand run as ssh runs it (%h, %p and %% expanded, then `exec`
   * through the shell) with a stand-in for ssh that prints the words it was given.
   */
  function asSshRunsIt(inventory: string, hosts: string[]): { args: string[]; proxy: string[] }[] {
    const dir = mkdtempSync(join(tmpdir(), "orvo export it's here "));
    try {
      writeFileSync(join(dir, 'orvo-inventory.yml'), inventory);
      const script = String.raw`
import json, os, re, shlex, subprocess, sys
hosts, dir = json.loads(sys.argv[1]), sys.argv[2]
play = [{'hosts': 'orvo', 'gather_facts': False, 'tasks': [{'debug': {'msg': '{{ ansible_ssh_common_args }}'}}]}]
with open(os.path.join(dir, 'show.yml'), 'w') as f: json.dump(play, f)
env = dict(os.environ, ANSIBLE_STDOUT_CALLBACK='minimal', ANSIBLE_LOCAL_TEMP=os.path.join(dir, 'tmp'), ANSIBLE_NOCOLOR='1')
run = subprocess.run(['ansible-playbook', '-i', os.path.join(dir, 'orvo-inventory.yml'), os.path.join(dir, 'show.yml')], env=env, capture_output=True, text=True)
if run.returncode: sys.exit(run.stdout + run.stderr)
shown = {m.group(1): json.loads(m.group(2)) for m in re.finditer(r'^(\S+) \| SUCCESS => (\{.*?^\})', run.stdout, re.S | re.M)}
printer = shlex.quote(sys.executable) + " -c 'import json, sys; print(json.dumps(sys.argv[1:]))'"
out = []
for host in hosts:
    args = [a.strip() for a in shlex.split(shown[host]['msg']) if a.strip()]
    proxy = next((a[len('ProxyCommand='):] for a in args if a.startswith('ProxyCommand=')), None)
    words = []
    if proxy is not None:
        tokens = {'h': '192.168.1.10', 'p': '22', '%': '%'}
        expanded = re.sub('%(.)', lambda m: tokens[m.group(1)], proxy)
        assert expanded.startswith('ssh ')
        ran = subprocess.run(['/bin/sh', '-c', 'exec ' + printer + expanded[3:]], capture_output=True, text=True, cwd=dir)
        if ran.returncode: sys.exit(ran.stderr)
        words = json.loads(ran.stdout)
    out.append({'args': args, 'proxy': words})
print(json.dumps(out))
`;
      const run = spawnSync('/usr/bin/python3', ['-c', script, JSON.stringify(hosts), dir], { encoding: 'utf8' });
      if (run.status !== 0) throw new Error(run.stderr + run.stdout);
      return JSON.parse(run.stdout);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }

  it('reaches each device with ssh -W through its gateway, the gateway logging in as the book says, whatever the texts hold', async () => {
    const marker = join(tmpdir(), `orvo-export-ran-${process.pid}`);
    const hostile = `gw'; touch ${marker}; echo '$(touch ${marker}) {{ lookup('pipe', 'touch ${marker}') }} 100%`;
    const cases: { name: string; gateway: Record<string, unknown>; words: string[] }[] = [
      { name: 'key', gateway: { login: 'key', keyFile: "/home/t/.ssh/gw key's {{ x }}" }, words: ['-i', "/home/t/.ssh/gw key's {{ x }}"] },
      { name: 'agent', gateway: { login: 'agent', identity: 'SHA256:x' }, words: [] },
      { name: 'hostile user', gateway: { user: hostile, login: 'agent' }, words: [] },
    ];
    // A gateway of its own for each, told apart by its port.
    const devices = cases.map((c, i) => target({ gateway: { ...gateway, port: 2222 + i, user: (c.gateway.user as string) ?? 'gw' } }));
    const book = [...devices, ...cases.map((c, i) => ({ ...c.gateway, ...devices[i].gateway! }))];
    const { files, unconfirmed } = await build(devices, book);
    expect(unconfirmed).toStrictEqual([]);
    const inventory = files[0].text;
    expect(inventory).not.toMatch(/ProxyJump|-J /);
    const ran = asSshRunsIt(inventory, devices.map((_, i) => `orvo_device_${i + 1}`));
    for (const [i, { args, proxy }] of ran.entries()) {
      const c = cases[i];
      const knownHosts = ['-o', 'GlobalKnownHostsFile=/dev/null', '-o', 'StrictHostKeyChecking=yes'];
      expect(args.slice(0, 6).filter((a) => !a.startsWith('UserKnownHostsFile=')), c.name).toStrictEqual(['-o', ...knownHosts]);
      expect(args.slice(6, 8), c.name).toStrictEqual(['-o', `HostKeyAlias=${alias(devices[i])}`]);
      // The gateway's ssh checks its key against the same file, with the same options.
      expect(proxy[1], c.name).toBe(args[1]);
      expect(proxy[1], c.name).toMatch(/^UserKnownHostsFile=\/tmp\/orvo export it's here .*\/orvo-known-hosts$/);
      expect(proxy, c.name).toStrictEqual(['-o', args[1], ...knownHosts, '-p', String(2222 + i), '-l', devices[i].gateway!.user, ...c.words, '-W', '192.168.1.10:22', '--', '10.0.0.1']);
    }
    expect(existsSync(marker)).toBe(false);
  }, PYTHON_TIME);

  it("writes both hosts' keys, a gateway's once, and names a gateway never confirmed as an unconfirmed device is named", async () => {
    const gatewayEntry = { ...gateway, login: 'agent' };
    const devices = [target(), target({ address: '192.168.1.11' }), gatewayEntry];
    let { files, unconfirmed } = await build(devices, devices);
    expect(files[1].text).toBe(
      ['[10.0.0.1]:2222 ssh-ed25519 GW', `${alias(devices[0])} ssh-ed25519 TARGET`, `${alias(devices[1])} ssh-ed25519 TARGET`, ''].join('\n'),
    );
    expect(unconfirmed).toStrictEqual([]);

    ({ files, unconfirmed } = await build([target()], [gatewayEntry], ['[10.0.0.1]:2222']));
    expect(unconfirmed).toStrictEqual([gatewayEntry]);
    expect(files[1].text).toContain('# [10.0.0.1]:2222: no host key recorded (never confirmed in Orvo Support App); ssh refuses it\n');
    const [inventory] = loadAsAnsible([files[0].text]) as any[];
    const host = inventory.orvo.hosts.orvo_device_1;
    expect([host.orvo_gateway_host_key, host.orvo_host_key]).toStrictEqual(['unconfirmed', undefined]);
  }, PYTHON_TIME);

  it('gives the same address, port and user behind two gateways connections of their own', async () => {
    const devices = [target(), target({ gateway: { ...gateway, address: '10.0.0.9' } }), target()];
    const { files } = await build(devices, []);
    const [inventory] = loadAsAnsible([files[0].text]) as any[];
    const paths = Object.values(inventory.orvo.hosts).map((h: any) => h.ansible_control_path);
    expect(paths[0]).toMatch(/^%\(directory\)s\/orvo-gw-[0-9a-f]{16}$/);
    expect([paths[0] === paths[1], paths[0] === paths[2]]).toStrictEqual([false, true]);
  }, PYTHON_TIME);

  it('says in the inventory that a gateway logging in by password cannot serve Ansible', async () => {
    const devices = [target(), target({ port: 23, gateway: { ...gateway, port: 2223 } })];
    const book = [{ ...gateway }, { ...gateway, port: 2223, login: 'key', keyFile: '/k' }];
    expect(devices.map((d) => gatewayUsesPassword(d, book))).toStrictEqual([true, false]);
    // Not in the book at all: read as the book reads an entry without a method.
    expect(gatewayUsesPassword(devices[1], [])).toBe(true);
    const { files } = await build(devices, book);
    const [inventory] = loadAsAnsible([files[0].text]) as any[];
    const hosts = inventory.orvo.hosts;
    expect([hosts.orvo_device_1.orvo_gateway_login, hosts.orvo_device_2.orvo_gateway_login]).toStrictEqual(['password', undefined]);
    expect(files[0].text).toContain('# Its gateway logs in by password, which Ansible cannot give it');
  }, PYTHON_TIME);

  it('refuses a value the ProxyCommand could not carry as it is, naming the device', async () => {
    const cases: [Device, (Device & Record<string, unknown>)[], string][] = [
      [target({ address: '192.168.1.10;reboot' }), [], 'the address of device orvo@192.168.1.10;reboot:22: ssh puts it into'],
      [target({ gateway: { ...gateway, address: '10.0.0.1 -oProxyCommand=x' } }), [], 'the address of the gateway of device orvo@192.168.1.10:22: ssh puts it into'],
      [target({ gateway: { ...gateway, user: 'gw\nx' } }), [], 'the user of the gateway of device orvo@192.168.1.10:22: it holds a control character'],
      [target(), [{ ...gateway, login: 'key', keyFile: '/keys/%d/id' }], 'the key file of the gateway of device orvo@192.168.1.10:22: ssh would read % or ${'],
      [target(), [{ ...gateway, login: 'key', keyFile: '${HOME}/id' }], 'the key file of the gateway of device orvo@192.168.1.10:22: ssh would read % or ${'],
    ];
    for (const [device, book, text] of cases) {
      await expect(build([device], book)).rejects.toThrow(`The Ansible export cannot write ${text}`);
    }
    // Without the backend's answer for hosts behind a gateway, nothing is written.
    await expect(buildExport({ devices: [target()], recordedHostKeys: keys().recordedHostKeys, placeholders, command: 'true', title: 'T' })).rejects.toThrow(
      'The Ansible export cannot find the host key of device orvo@192.168.1.10:22 behind its gateway',
    );
  });

  it('leaves a device reached directly exactly as before', async () => {
    const direct: Device = { address: '127.0.0.1', port: 2201, user: 'orvo' };
    const before = await buildExport({ devices: [direct], recordedHostKeys, placeholders, command: 'true', title: 'T' });
    const after = await build([direct], [gateway as Device]);
    expect(after.files).toStrictEqual(before.files.map((f) => (f.name === 'orvo-known-hosts' ? { ...f, text: '[127.0.0.1]:2201 ssh-ed25519 GW\n' } : f)));
    expect(before.files[0].text).not.toMatch(/ProxyCommand|HostKeyAlias|orvo_gateway/);
  });
});
