import { describe, expect, it } from 'vitest';
import { appConstants, buildAppConstants } from '../lib/constants';
import { defaultSettings, readSettings } from '../lib/settings';

describe('appConstants', () => {
  it.each([
    ['appName', 'Orvo Support App'],
    ['appData', 'data'],
    ['hostLabel', 'Device Address'],
    ['portLabel', 'Device SSH Port'],
    ['userLabel', 'Username'],
    ['passLabel', 'Password'],
    ['updateConfigOnStartLabel', 'Update remote config on start app'],
    ['hostTitle', 'SSH Address of Device'],
    ['portTitle', 'SSH Port of Device'],
    ['userTitle', 'Username to authenticate to device'],
    ['passTitle', 'Password to authenticate to device'],
    ['connectLabel', '<strong><u>C</u></strong>onnect'],
    ['updateRemoteConfigLabel', '<strong><u>U</u></strong>pdate remote config'],
    ['disconnectLabel', '<strong><u>D</u></strong>isconnect'],
    ['sendSshCommandLabel', '<strong><u>S</u></strong>end command'],
    ['copyCommandResultLabel', '<strong><u>C</u></strong>opy result'],
    ['selectCommandLabel', 'Select Command'],
    ['commandLabel', 'Command'],
    ['commandResultLabel', 'Command Result'],
    ['selectOptionNone', '-- None --'],
  ])('%s is %j', (member, value) => {
    expect(appConstants[member as keyof typeof appConstants]).toBe(value);
  });

  // The fixed values of the groups; the device's address, the password's source and both
  // addresses are settings (see the next tests), so only their fixed parts are checked.
  it.each([
    ['config.defaultConnectionPort', '22'],
    ['config.defaultConnectionUser', 'orvo'],
    ['config.defaultConnectionPass', 'kelp'],
    ['config.defaultUpdateConfigOnStart', true],
    ['classes.toastError', 'bg-error-400'],
    ['toastMessages.commandExecutedSuccessfully', 'Command executed successfully'],
    ['toastMessages.updateRemoteConfigExecutedSuccessfully', 'Update remote config executed successfully'],
    ['files.localConfigFileName', 'data/config.json'],
    ['files.remoteConfigFileName', 'data/remote-config.json'],
    // Where earlier runs left their history: moving it would lose it.
    ['files.historyFolder', 'data/history'],
  ] as const)('%s is %j', (path, value) => {
    const [group, member] = path.split('.');
    expect((appConstants as unknown as Record<string, Record<string, unknown>>)[group][member]).toBe(value);
  });

  it('fetches the catalogue over HTTPS from its fixed path', () => {
    const url = new URL(appConstants.urls.remoteConfig);
    expect(url.protocol).toBe('https:');
    expect(url.pathname).toBe('/orvo-support-app/remote-config.json');
  });

  it('is read-only', () => {
    expect(() => {
      (appConstants.config as { defaultConnectionPort: string }).defaultConnectionPort = '2222';
    }).toThrow(TypeError);
    expect(Object.isFrozen(appConstants.preDefinedCommands.system.commands[0])).toBe(true);
  });

  it('takes the settings handed over by the shell, with the defaults for the rest', () => {
    const win = {
      __ORVO_SETTINGS__: {
        deviceHost: '127.0.0.1',
        defaultPass: '',
        downloadBaseUrl: 'http://127.0.0.1:8000/',
        siteUrl: 'https://example.test',
        tunnelHost: 42,
      },
    } as unknown as Window;
    const settings = readSettings(win);
    expect(settings).toStrictEqual({
      ...defaultSettings,
      deviceHost: '127.0.0.1',
      defaultPass: '',
      downloadBaseUrl: 'http://127.0.0.1:8000',
      siteUrl: 'https://example.test',
    });
    const c = buildAppConstants(settings);
    expect(c.config.defaultConnectionHost).toBe('127.0.0.1');
    expect(c.config.defaultConnectionPass).toBe('');
    expect(c.urls.remoteConfig).toBe('http://127.0.0.1:8000/orvo-support-app/remote-config.json');
    expect(c.urls.velmoraSite).toBe('https://example.test');
    expect(c.preDefinedCommands.system.commands[1].command).toContain('--url https://127.0.0.1:8410/api/action ');
    expect(c.preDefinedCommands.networkTunnelTools.commands[1].command).toContain(
      'curl -sSf http://127.0.0.1:8000/tunnel -o',
    );
    expect(readSettings(undefined)).toStrictEqual(defaultSettings);
  });
});

describe('built-in catalogue', () => {
  const catalogue = appConstants.preDefinedCommands;

  it('has four categories in order with their labels and entries', () => {
    const shape = Object.entries(catalogue).map(([key, c]) => [key, c.label, c.commands.map((e) => e.label)]);
    expect(shape).toStrictEqual([
      [
        'system',
        'Orvo Device',
        [
          'Orvo version',
          'Internet: Connection State',
          'System Time: Settings',
          'Network: Tunnel AutoSSH Status',
          'Network: Ip Details',
          'System Info',
          'System Info Static',
          'System Info Dynamic',
          'Logs: Backend',
          'Monit: Status',
          'Docker: List Containers',
          'Firewall: Ufw State Get',
          'Syncthing: Reset Keys',
          'Remote Services: Cloudvpn Connection State',
        ],
      ],
      [
        'networkTunnelTools',
        'Network Tunnel Tools',
        [
          'Show Running AutoSSH Tunnels',
          'Create SSH Tunnel for SSH Port 22',
          'Create SSH Tunnel for HTTPS Port 443',
          'Create SSH Tunnel for HTTP Port 80',
        ],
      ],
      [
        'networkDiagnostics',
        'Network Diagnostics',
        [
          'Find the Connected State of Network Cable',
          'Find Network Card Name on Linux',
          'Wired Ethernet Connection',
          'Show Network Card Address',
          'Show Network Card IP Link',
          'Ping Remote Server',
          'Ping Remote Server with DNS',
          'See Network Cards Hardware Details',
        ],
      ],
      ['orvoApps', 'Orvo Apps', ['Clear Moodle 4.2 Cache', 'Patch Moodle 4.2 Cache']],
    ]);
  });

  const command = (key: keyof typeof catalogue, index: number) => catalogue[key].commands[index].command;

  it.each([
    [
      'system',
      0,
      `curl -k -s --request POST --url https://orvo.local:8410/api/action --header 'authorization: Bearer \${API_ORVO_SYSTEM_CORE_KEY}' --header 'content-type: application/json' --data '{"action": "ACTION_CONFIG_GET","payload": {"body": {"id": "VERSION"}}}' | jq '.releaseChannel, .version, .majorMinor, .seedVersions'`,
    ],
    [
      'system',
      5,
      `curl -k -s --request POST --url https://orvo.local:8410/api/action --header 'authorization: Bearer \${API_ORVO_SYSTEM_CORE_KEY}' --header 'content-type: application/json' --data '{"action": "ACTION_SYSTEM_INFO","payload": {"body" : {"version": "*","time": "*","cpu": "*","mem": "*","battery": "*","graphics": "*","osInfo": "*","currentLoad": "*","diskLayout": "*","usb": "*","printer": "*","audio": "*","networkInterfaces": "*","wifiNetworks": "*","bluetoothDevices": "*","dockerInfo": "*"}}}' | jq`,
    ],
    [
      'system',
      8,
      `curl -k -s --request POST --url https://orvo.local:8410/api/action --header 'authorization: Bearer \${API_ORVO_SYSTEM_CORE_KEY}' --header 'content-type: application/json' --data '{"action": "ACTION_SYSTEM_SERVICE_LOGS","payload":{"body":{"lines":100,"service": "orvo-nimbra-backend"}}}' | jq`,
    ],
    ['networkTunnelTools', 0, `ps aux | grep -wv "grep" | grep tunnel.velmora.com | awk '{print $12,$13,$14,$15}'`],
    [
      'networkTunnelTools',
      2,
      'curl -sSf https://download.velmora.com/tunnel -o /home/orvo/scripts/tunnel.sh && echo ${CONNECTION_PASS} | sudo -S chmod +x /home/orvo/scripts/tunnel.sh && echo ${CONNECTION_PASS} | sudo -S LPORT=443 /home/orvo/scripts/tunnel.sh',
    ],
    ['networkDiagnostics', 0, 'echo ${CONNECTION_PASS} | sudo -S ethtool eth0'],
    ['networkDiagnostics', 1, 'ls /sys/class/net/'],
    ['networkDiagnostics', 6, 'ping www.debian.org -c 3'],
    ['networkDiagnostics', 7, 'lshw -short -c network'],
  ] as const)('%s #%i is exact', (key, index, text) => {
    expect(command(key, index)).toBe(text);
  });

  it('keeps the Moodle cache script with its line breaks and tab indentation', () => {
    expect(command('orvoApps', 0)).toBe(
      [
        'ORVO_DOCKER_COMPOSE_FILE_PATH="/data/docker/thirdparty/moodle41/volumes/moodle/bitnami/moodledata/cache/"',
        'ORVO_DOCKER_APP_CACHE_TMP_PATH="/tmp/cachestore_file"',
        'if [ -d "${ORVO_DOCKER_COMPOSE_FILE_PATH}" ]; then',
        '  printf "deleted moodle cache directory ${ORVO_DOCKER_COMPOSE_FILE_PATH}\\n"',
        '  echo ${CONNECTION_PASS} | sudo -S rm -rf ${ORVO_DOCKER_COMPOSE_FILE_PATH}',
        'else',
        '  printf "skip delete moodle cache directory ${ORVO_DOCKER_COMPOSE_FILE_PATH}, directory doesn\'t exists in filesystem\\n"',
        'fi',
        'if [ -d "${ORVO_DOCKER_APP_CACHE_TMP_PATH}" ]; then',
        '\tprintf "deleted moodle cache directory ${ORVO_DOCKER_APP_CACHE_TMP_PATH}\\n"',
        '\techo ${CONNECTION_PASS} | sudo -S rm -rf ${ORVO_DOCKER_APP_CACHE_TMP_PATH}',
        'else',
        '\tprintf "skip delete moodle cache directory ${ORVO_DOCKER_APP_CACHE_TMP_PATH}, directory doesn\'t exists in filesystem\\n"',
        'fi',
      ].join('\n'),
    );
  });

  it('patches with the sed patterns as listed', () => {
    const script = command('orvoApps', 1);
    expect(script.startsWith('APP_NAME="moodle41"\nORVO_DOCKER_BASE_PATH_ROOT="/data"\n')).toBe(true);
    expect(script).toContain(
      String.raw`REPLACE="- .\/volumes\/moodle\/opt\/bitnami\/php\/etc\/php.ini:\/opt\/bitnami\/php\/etc\/php.ini\n      - \/tmp:\/bitnami\/moodledata\/cache"`,
    );
    expect(script).toContain(`SEARCH='/tmp:/bitnami/moodledata/cache'\ngrep -F \${SEARCH} \${ORVO_DOCKER_COMPOSE_FILE_PATH} >/dev/null\n`);
    expect(script.endsWith('fi')).toBe(true);
  });
});
