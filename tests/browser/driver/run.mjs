// Loads one page in a fresh headless browser through puppeteer-core and
// prints what the browser saw as one JSON object on standard output:
//
//   node run.mjs --browser chromium|firefox --executable PATH --profile DIR
//                --url URL [--wait-for JS] [--resolve NAME]... [--public HOST:PORT]
//                [--permission NAME=granted|denied] [--window WIDTHxHEIGHT]
//                [--screenshot FILE] [--steps FILE] [--timeout-ms N]
//
// chromium is driven over CDP, firefox over WebDriver BiDi; puppeteer-core
// brings no browser of its own, so both are the system's. The browser gets a
// fresh profile in DIR and reaches nothing but 127.0.0.1: the names given
// with --resolve lead there, and the browser's own background traffic
// (updates, telemetry, safe browsing, captive portal, remote settings) is
// off. Its local network checks stay on, as a user has them; --public makes
// pages served at HOST:PORT count as public, so their requests to this
// computer need the user's permission, which --permission gives or refuses
// for the page's origin as a person answering the browser's prompt would.
//
// --steps FILE names a JSON array of steps, done in order once --wait-for
// held, each an object whose "do" says what it does:
//
//   {"do": "wait_for", "js": EXPRESSION}   until it holds (polled)
//   {"do": "evaluate", "js": EXPRESSION}   its value, as a string
//   {"do": "sleep", "ms": N}
//   {"do": "write", "file": PATH, "text": TEXT}
//                                          replaces the file (written beside
//                                          it, then renamed over it)
//   {"do": "press", "key": KEY}            a key on the keyboard, as a person
//                                          presses it in the focused element
//                                          ("Enter"; "Shift+Tab" holds Shift)
//   {"do": "requests", "count": N}         until N more requests for --url
//                                          have been answered
//   {"do": "axe", "tags": [TAG, ...]}      the page checked by axe-core for the
//                                          rules of those tags: one line per
//                                          violation, none when it passes
//   {"do": "aria", "selector": SELECTOR}   the elements that puppeteer's ARIA
//                                          query (::-p-aria(SELECTOR)) finds
//                                          through the browser's accessibility
//                                          tree, as tag#id, blank-separated
//   {"do": "motion", "value": "reduce"|"no-preference"}
//                                          emulates prefers-reduced-motion
//                                          (chromium only)
//
// axe-core (node_modules/axe-core/axe.min.js) is evaluated in the page
// through the driver, as a script that the page did not load itself, so the
// page's Content-Security-Policy stays as it is.
//
// Printed: {browser, version, status (of the page's HTTP answer), dom (the
// document's markup once --wait-for held and the steps were done), console
// (the page's console messages and errors), violations
// (Content-Security-Policy reports), steps (for each step done: at_ms, the
// milliseconds since the page was asked for when it ended, and value),
// requests (each request the page made: at_ms when the browser sent it, and
// url)}, or {error} with exit status 1 (with dom, steps and requests so far
// when a step failed). "unsupported" says the browser does not know the
// permission named by --permission. On standard error, "browser-pid N" names
// the browser's process group as soon as it runs.
import {mkdirSync, readFileSync, renameSync, writeFileSync} from 'node:fs';
import {setTimeout as sleep} from 'node:timers/promises';
import {parseArgs} from 'node:util';

import puppeteer from 'puppeteer-core';

const {values: options} = parseArgs({
  options: {
    'browser': {type: 'string'},
    'executable': {type: 'string'},
    'profile': {type: 'string'},
    'url': {type: 'string'},
    'wait-for': {type: 'string', default: 'true'},
    'resolve': {type: 'string', multiple: true, default: []},
    'public': {type: 'string'},
    'permission': {type: 'string'},
    'window': {type: 'string', default: '1280x1000'},
    'screenshot': {type: 'string'},
    'steps': {type: 'string'},
    'timeout-ms': {type: 'string', default: '60000'},
  },
});

const TIMEOUT = Number(options['timeout-ms']);

function fail(message, extra = {}) {
  process.stdout.write(JSON.stringify({error: message, ...extra}) + '\n');
  process.exitCode = 1;
}

for (const required of ['browser', 'executable', 'profile', 'url']) {
  if (!options[required]) {
    fail(`--${required} is needed`);
    process.exit();
  }
}
if (!['chromium', 'firefox'].includes(options.browser)) {
  fail(`--browser is chromium or firefox, not ${options.browser}`);
  process.exit();
}

const [width, height] = options.window.split('x').map(Number);

// Everything this run may take, launch and close included; past it the
// browser is killed and the run fails, well before the caller's own limit.
const deadline = setTimeout(() => {
  fail(`the run took longer than ${2 * TIMEOUT} ms`);
  killBrowser();
  process.exit();
}, 2 * TIMEOUT);

let browser;
function killBrowser() {
  try {
    browser?.process()?.kill('SIGKILL');
  } catch {
    // already gone
  }
}

// chromium: no name but those given resolves; pages at the --public address
// count as public.
function chromiumArgs() {
  const rules = options.resolve.map(name => `MAP ${name} 127.0.0.1`);
  rules.push('EXCLUDE 127.0.0.1', 'MAP * ~NOTFOUND');
  const args = [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--host-resolver-rules=${rules.join(', ')}`, `--window-size=${width},${height}`,
  ];
  if (options.public) args.push(`--ip-address-space-overrides=${options.public}=public`);
  return args;
}

// firefox: the names given resolve to this computer, its background traffic
// is off, and its local network checks block until the user allows.
function firefoxPrefs() {
  const nowhere = 'http://127.0.0.1:9/';
  return {
    // Updates of the browser, its add-ons, search engines and media plugins.
    'app.update.auto': false,
    'app.update.disabledForTesting': true,
    'app.update.url': nowhere,
    'extensions.update.enabled': false,
    'extensions.systemAddon.update.enabled': false,
    'extensions.getAddons.cache.enabled': false,
    'browser.search.update': false,
    'media.gmp-manager.updateEnabled': false,
    'media.gmp-manager.url': nowhere,
    // Telemetry, studies and reports.
    'toolkit.telemetry.enabled': false,
    'toolkit.telemetry.unified': false,
    'toolkit.telemetry.archive.enabled': false,
    'toolkit.telemetry.server': nowhere,
    'datareporting.healthreport.uploadEnabled': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'app.normandy.enabled': false,
    'app.normandy.api_url': '',
    'app.shield.optoutstudies.enabled': false,
    'browser.ping-centre.telemetry': false,
    'browser.newtabpage.activity-stream.telemetry': false,
    'browser.newtabpage.activity-stream.feeds.telemetry': false,
    'browser.crashReports.unsubmittedCheck.autoSubmit2': false,
    // Captive portal and connectivity probes.
    'network.captive-portal-service.enabled': false,
    'network.connectivity-service.enabled': false,
    // Safe browsing lists.
    'browser.safebrowsing.malware.enabled': false,
    'browser.safebrowsing.phishing.enabled': false,
    'browser.safebrowsing.blockedURIs.enabled': false,
    'browser.safebrowsing.downloads.enabled': false,
    'browser.safebrowsing.downloads.remote.enabled': false,
    'browser.safebrowsing.provider.google.updateURL': '',
    'browser.safebrowsing.provider.google4.updateURL': '',
    'browser.safebrowsing.provider.mozilla.updateURL': '',
    // Remote settings, and the certificate lists it brings (a release build
    // takes another server only under MOZ_DISABLE_NONLOCAL_CONNECTIONS).
    'services.settings.server': 'data:,#remote-settings-dummy/v1',
    'security.remote_settings.crlite_filters.enabled': false,
    'security.remote_settings.intermediates.enabled': false,
    'security.OCSP.enabled': 0,
    // Guesses ahead of the page, region and location look-ups, DNS over HTTPS.
    'network.dns.disablePrefetch': true,
    'network.prefetch-next': false,
    'network.predictor.enabled': false,
    'network.http.speculative-parallel-limit': 0,
    'browser.region.network.url': '',
    'browser.region.update.enabled': false,
    'geo.provider.network.url': '',
    'network.trr.mode': 5,
    // The names the pages use, on this computer; any other host goes to a
    // proxy at a closed port of this computer, so nothing leaves it.
    'network.dns.localDomains': options.resolve.join(','),
    'network.proxy.type': 1,
    'network.proxy.http': '127.0.0.1',
    'network.proxy.http_port': 9,
    'network.proxy.ssl': '127.0.0.1',
    'network.proxy.ssl_port': 9,
    'network.proxy.no_proxies_on': ['localhost', '127.0.0.1', ...options.resolve].join(', '),
    // Local network access checks on and blocking, as they reach users;
    // a page at the --public address counts as public.
    'network.lna.enabled': true,
    'network.lna.blocking': true,
    'network.lna.address_space.public.override': options.public ?? '',
  };
}

async function launch() {
  mkdirSync(options.profile, {recursive: true});
  const common = {
    executablePath: options.executable,
    userDataDir: options.profile,
    headless: true,
    acceptInsecureCerts: true,
    defaultViewport: {width, height},
    timeout: TIMEOUT,
    protocolTimeout: TIMEOUT,
  };
  if (options.browser === 'chromium') {
    // Over a pipe: the browser ends when this process does.
    return puppeteer.launch({...common, browser: 'chrome', pipe: true, args: chromiumArgs()});
  }
  // MOZ_DISABLE_NONLOCAL_CONNECTIONS: firefox refuses to connect anywhere
  // but to loopback addresses.
  return puppeteer.launch({
    ...common,
    browser: 'firefox',
    extraPrefsFirefox: firefoxPrefs(),
    env: {...process.env, MOZ_DISABLE_NONLOCAL_CONNECTIONS: '1'},
  });
}

async function run() {
  browser = await launch();
  process.stderr.write(`browser-pid ${browser.process()?.pid}\n`);
  const version = await browser.version();

  if (options.permission) {
    const [name, state] = options.permission.split('=');
    try {
      await browser.setPermission(new URL(options.url).origin, {permission: {name}, state});
    } catch (error) {
      const said = error.message.split('\n')[0];
      // CDP's and BiDi's words for a permission name the browser does not know.
      const unsupported =
          /Invalid PermissionDescriptor name|not a valid value for enumeration PermissionName/
              .test(said);
      return {error: `setting ${name} to ${state}: ${said}`, unsupported, version};
    }
  }

  const page = await browser.newPage();
  const console = [];
  page.on('console', message => console.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', error => console.push(`pageerror: ${error.message}`));
  // Each Content-Security-Policy violation, as the document reports it.
  await page.evaluateOnNewDocument(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', event => {
      window.__violations.push(`${event.effectiveDirective} blocked ${event.blockedURI}`);
    });
  });

  const started = Date.now();
  const requests = [];
  const answered = [];
  page.on('request', request => requests.push({at_ms: Date.now() - started, url: request.url()}));
  page.on('requestfinished', request => answered.push(request.url()));

  const response = await page.goto(options.url, {waitUntil: 'load', timeout: TIMEOUT});
  await page.waitForFunction(options['wait-for'], {timeout: TIMEOUT, polling: 100});
  const steps = [];
  const stepList = options.steps ? JSON.parse(readFileSync(options.steps, 'utf8')) : [];
  for (const [index, step] of stepList.entries()) {
    try {
      const value = await doStep(page, step, answered);
      steps.push({at_ms: Date.now() - started, value: String(value ?? '')});
    } catch (error) {
      return {
        error: `step ${index + 1} (${step.do}): ${error.message}`,
        version,
        dom: await page.evaluate(() => document.documentElement.outerHTML),
        steps,
        requests,
      };
    }
  }
  const dom = await page.evaluate(() => document.documentElement.outerHTML);
  const violations = await page.evaluate(() => window.__violations ?? []);
  if (options.screenshot) await page.screenshot({path: options.screenshot});
  return {
    browser: options.browser,
    version,
    status: response?.status() ?? 0,
    dom,
    console,
    violations,
    steps,
    requests,
  };
}

async function doStep(page, step, answered) {
  switch (step.do) {
    case 'wait_for':
      await page.waitForFunction(step.js, {timeout: TIMEOUT, polling: 100});
      return '';
    case 'evaluate':
      return page.evaluate(step.js);
    case 'sleep':
      await sleep(Number(step.ms));
      return '';
    case 'write':
      writeFileSync(`${step.file}.new`, step.text);
      renameSync(`${step.file}.new`, step.file);
      return '';
    case 'press': {
      // "Shift+Tab": the keys before the last are held while it is pressed.
      const keys = step.key.split('+');
      for (const key of keys.slice(0, -1)) await page.keyboard.down(key);
      await page.keyboard.press(keys.at(-1));
      for (const key of keys.slice(0, -1).reverse()) await page.keyboard.up(key);
      return '';
    }
    case 'requests': {
      const wanted = answered.filter(url => url === options.url).length + Number(step.count);
      const until = Date.now() + TIMEOUT;
      while (answered.filter(url => url === options.url).length < wanted) {
        if (Date.now() > until) throw new Error(`fewer than ${step.count} answers in time`);
        await sleep(50);
      }
      return '';
    }
    case 'axe':
      return axe(page, step.tags);
    case 'aria': {
      const found = await page.$$(`::-p-aria(${step.selector})`);
      const names = [];
      for (const element of found) {
        names.push(await element.evaluate(
            node => node.tagName.toLowerCase() + (node.id ? `#${node.id}` : '')));
      }
      return names.join(' ');
    }
    case 'motion':
      await page.emulateMediaFeatures([{name: 'prefers-reduced-motion', value: step.value}]);
      return '';
    default:
      throw new Error(`no step is called ${step.do}`);
  }
}

// axe-core's checks for the rules of `tags`, as lines "rule (impact): what it
// asks: the elements that break it".
async function axe(page, tags) {
  if (!await page.evaluate('typeof window.axe === "object"')) {
    await page.evaluate(
        readFileSync(new URL('node_modules/axe-core/axe.min.js', import.meta.url), 'utf8'));
  }
  const violations = await page.evaluate(async tags => {
    const results = await window.axe.run(
        document, {runOnly: {type: 'tag', values: tags}, resultTypes: ['violations']});
    return results.violations.map(
        rule => `${rule.id} (${rule.impact}): ${rule.help}: ` +
            rule.nodes.map(node => node.target.join(' ')).join(', '));
  }, tags);
  return violations.join('\n');
}

try {
  const result = await run();
  if (result.error) {
    const {error, ...extra} = result;
    fail(error, extra);
  } else {
    process.stdout.write(JSON.stringify(result) + '\n');
  }
} catch (error) {
  fail(`${options.browser}: ${error.message}`);
} finally {
  try {
    await browser?.close();
  } catch {
    killBrowser();
  }
  clearTimeout(deadline);
}
