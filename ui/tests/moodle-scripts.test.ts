// Runs the two Moodle entries in a real shell, with sudo and docker-compose stubbed and the
// device's folders moved into a temporary one, to check what they do to the files.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appConstants } from '../lib/constants';

const [clearScript, patchScript] = appConstants.preDefinedCommands.orvoApps.commands.map((e) => e.command);

let root: string;
let log: string;

function run(script: string) {
  const r = spawnSync('bash', ['-c', script], {
    cwd: root,
    encoding: 'utf8',
    env: { PATH: `${join(root, 'bin')}:/usr/bin:/bin`, CONNECTION_PASS: 'pw', HOME: root },
  });
  return r.stdout;
}

beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), 'orvo-moodle-'));
  log = join(root, 'calls.log');
  mkdirSync(join(root, 'bin'));
  const stub = (name: string, body: string) => {
    writeFileSync(join(root, 'bin', name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(root, 'bin', name), 0o755);
  };
  stub('sudo', `read -r pw; echo "sudo($pw) $*" >> ${log}; shift; exec "$@"`);
  stub('docker-compose', `echo "docker-compose $* in $(pwd)" >> ${log}`);
});
afterEach(() => rmSync(root, { recursive: true, force: true }));

describe('Patch Moodle 4.2 Cache', () => {
  const compose = [
    'services:',
    '  moodle:',
    '    volumes:',
    '      - ./volumes/moodle/opt/bitnami/php/etc/php.ini:/opt/bitnami/php/etc/php.ini',
    '      - ./volumes/moodle/data:/bitnami/moodle',
    '',
  ].join('\n');

  it('adds the cache mapping once, below the php.ini line, restarting the stack', () => {
    const script = patchScript.replace('ORVO_DOCKER_BASE_PATH_ROOT="/data"', `ORVO_DOCKER_BASE_PATH_ROOT="${root}"`);
    const app = join(root, 'docker/thirdparty/moodle41');
    mkdirSync(join(app, 'volumes/moodle/bitnami/moodledata/cache'), { recursive: true });
    writeFileSync(join(app, 'docker-compose.yml'), compose);

    expect(run(script)).toBe(
      'docker compose is not patched, start patch\ndown docker stack\nup docker stack\ndocker compose patched\n',
    );
    expect(readFileSync(join(app, 'docker-compose.yml'), 'utf8')).toBe(
      compose.replace(
        '/opt/bitnami/php/etc/php.ini\n',
        '/opt/bitnami/php/etc/php.ini\n      - /tmp:/bitnami/moodledata/cache\n',
      ),
    );
    expect(existsSync(join(app, 'volumes/moodle/bitnami/moodledata/cache'))).toBe(false);
    expect(readFileSync(log, 'utf8')).toContain(`docker-compose down in ${app}\n`);
    expect(readFileSync(log, 'utf8')).toContain(`docker-compose up -d in ${app}\n`);

    expect(run(script)).toBe('docker compose is already patched, skip patch\n');
  });

  it('reports an error when the compose file is missing', () => {
    const script = patchScript.replace('ORVO_DOCKER_BASE_PATH_ROOT="/data"', `ORVO_DOCKER_BASE_PATH_ROOT="${root}"`);
    expect(run(script)).toBe('an error occurred\n');
  });
});

describe('Clear Moodle 4.2 Cache', () => {
  it('deletes the folders that exist and skips the others', () => {
    const cache = join(root, 'cache/');
    const tmpCache = join(root, 'cachestore_file');
    mkdirSync(tmpCache);
    const script = clearScript
      .replace('"/data/docker/thirdparty/moodle41/volumes/moodle/bitnami/moodledata/cache/"', `"${cache}"`)
      .replace('"/tmp/cachestore_file"', `"${tmpCache}"`);
    expect(run(script)).toBe(
      `skip delete moodle cache directory ${cache}, directory doesn't exists in filesystem\n` +
        `deleted moodle cache directory ${tmpCache}\n`,
    );
    expect(existsSync(tmpCache)).toBe(false);
    expect(readFileSync(log, 'utf8')).toBe(`sudo(pw) -S rm -rf ${tmpCache}\n`);
  });
});
