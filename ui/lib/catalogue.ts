import type { OrvoSettings } from './settings';
import clearMoodleCacheScript from './scripts/clear-moodle-cache.sh?raw';
import patchMoodleCacheScript from './scripts/patch-moodle-cache.sh?raw';

export interface CatalogueEntry {
  label: string;
  command: string;
}
export interface CatalogueCategory {
  label: string;
  commands: CatalogueEntry[];
}
/** Category key → category; member order is display order. */
export type Catalogue = Record<string, CatalogueCategory>;

// Placeholders are expanded by the backend, so they must reach it literally.
const CORE_KEY = '${API_ORVO_SYSTEM_CORE_KEY}';
const PASS = '${CONNECTION_PASS}';

function deviceApiCommand(deviceHost: string, body: string, jqFilter?: string): string {
  return [
    'curl -k -s --request POST --url',
    `https://${deviceHost}:8410/api/action`,
    '--header',
    `'authorization: Bearer ${CORE_KEY}'`,
    '--header',
    "'content-type: application/json'",
    '--data',
    `'${body}'`,
    '|',
    jqFilter === undefined ? 'jq' : `jq '${jqFilter}'`,
  ].join(' ');
}

function tunnelCommand(downloadBaseUrl: string, port: number): string {
  return [
    `curl -sSf ${downloadBaseUrl}/tunnel -o /home/orvo/scripts/tunnel.sh`,
    `echo ${PASS} | sudo -S chmod +x /home/orvo/scripts/tunnel.sh`,
    `echo ${PASS} | sudo -S LPORT=${port} /home/orvo/scripts/tunnel.sh`,
  ].join(' && ');
}

// The script files end with a line feed that is not part of the command.
const script = (text: string) => text.replace(/\n$/, '');

// Request bodies are sent character for character, odd spacing included.
const deviceApiRequests: [label: string, body: string, jqFilter?: string][] = [
  ['Orvo version', '{"action": "ACTION_CONFIG_GET","payload": {"body": {"id": "VERSION"}}}', '.releaseChannel, .version, .majorMinor, .seedVersions'],
  ['Internet: Connection State', '{"action": "ACTION_SYSTEM_NETWORK_INTERNET_CONNECTION_STATE"}'],
  ['System Time: Settings', '{"action": "ACTION_SYSTEM_TIME_SETTINGS_GET"}'],
  ['Network: Tunnel AutoSSH Status', '{"action": "ACTION_SYSTEM_TUNNEL_AUTOSSH_STATUS","payload": {"body": {"name": "ssh"}}}'],
  ['Network: Ip Details', '{"action": "ACTION_SYSTEM_IP_GET"}'],
  ['System Info', '{"action": "ACTION_SYSTEM_INFO","payload": {"body" : {"version": "*","time": "*","cpu": "*","mem": "*","battery": "*","graphics": "*","osInfo": "*","currentLoad": "*","diskLayout": "*","usb": "*","printer": "*","audio": "*","networkInterfaces": "*","wifiNetworks": "*","bluetoothDevices": "*","dockerInfo": "*"}}}'],
  ['System Info Static', '{"action": "ACTION_SYSTEM_INFO_STATIC"}'],
  ['System Info Dynamic', '{"action": "ACTION_SYSTEM_INFO_DYNAMIC"}'],
  ['Logs: Backend', '{"action": "ACTION_SYSTEM_SERVICE_LOGS","payload":{"body":{"lines":100,"service": "orvo-nimbra-backend"}}}'],
  ['Monit: Status', '{"action": "ACTION_MONIT_STATUS"}'],
  ['Docker: List Containers', '{"action": "ACTION_DOCKER_LIST_CONTAINERS","payload": {"body": {"options": {"filters": {}}}}}'],
  ['Firewall: Ufw State Get', '{"action": "ACTION_FIREWALL_UFW_STATE_GET"}'],
  ['Syncthing: Reset Keys', '{"action": "ACTION_RESET_SYNCTHING_KEYS"}'],
  ['Remote Services: Cloudvpn Connection State', '{"action": "ACTION_REMOTE_SERVICES_CLOUDVPN_CONNECTION_STATE_GET"}'],
];

/** The built-in catalogue, used when neither a downloaded nor a stored one is available. */
export function buildCatalogue(settings: OrvoSettings): Catalogue {
  return {
    system: {
      label: 'Orvo Device',
      commands: deviceApiRequests.map(([label, body, jqFilter]) => ({
        label,
        command: deviceApiCommand(settings.deviceHost, body, jqFilter),
      })),
    },
    networkTunnelTools: {
      label: 'Network Tunnel Tools',
      commands: [
        {
          label: 'Show Running AutoSSH Tunnels',
          command: `ps aux | grep -wv "grep" | grep ${settings.tunnelHost} | awk '{print $12,$13,$14,$15}'`,
        },
        { label: 'Create SSH Tunnel for SSH Port 22', command: tunnelCommand(settings.downloadBaseUrl, 22) },
        { label: 'Create SSH Tunnel for HTTPS Port 443', command: tunnelCommand(settings.downloadBaseUrl, 443) },
        { label: 'Create SSH Tunnel for HTTP Port 80', command: tunnelCommand(settings.downloadBaseUrl, 80) },
      ],
    },
    networkDiagnostics: {
      label: 'Network Diagnostics',
      commands: [
        { label: 'Find the Connected State of Network Cable', command: `echo ${PASS} | sudo -S ethtool eth0` },
        { label: 'Find Network Card Name on Linux', command: 'ls /sys/class/net/' },
        { label: 'Wired Ethernet Connection', command: 'cat /sys/class/net/eth0/operstate' },
        { label: 'Show Network Card Address', command: 'ip addr show eth0' },
        { label: 'Show Network Card IP Link', command: 'ip link show eth0' },
        { label: 'Ping Remote Server', command: 'ping 1.1.1.1 -c 3' },
        { label: 'Ping Remote Server with DNS', command: `ping ${settings.pingHost} -c 3` },
        { label: 'See Network Cards Hardware Details', command: 'lshw -short -c network' },
      ],
    },
    orvoApps: {
      label: 'Orvo Apps',
      commands: [
        { label: 'Clear Moodle 4.2 Cache', command: script(clearMoodleCacheScript) },
        { label: 'Patch Moodle 4.2 Cache', command: script(patchMoodleCacheScript) },
      ],
    },
  };
}
