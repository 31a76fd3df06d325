// Drives the system's chromium against a running web-daemon: logs in with Basic credentials,
// posts a session variable through the session page's form, reads it back and saves a
// screenshot of the page. Prints one line per finding; exits 1 on any failure.
//   node session.js BASE_URL USER PASSWORD SCREENSHOT.png
const { chromium } = require('playwright-core');
const { execSync } = require('child_process');

const [base, user, password, shot] = process.argv.slice(2);
const executablePath = execSync('command -v chromium || command -v chromium-browser', { shell: '/bin/sh' })
  .toString().trim();
// Chromium refuses to start as root without this; an ordinary user keeps its sandbox.
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];

(async () => {
  const browser = await chromium.launch({ executablePath, args, headless: true, timeout: 30000 });
  try {
    const context = await browser.newContext({ httpCredentials: { username: user, password } });
    const page = await context.newPage();
    page.setDefaultTimeout(15000);
    await page.goto(base + '/sessions');
    await page.fill('input[name="ParamName"]', 'colour');
    await page.fill('input[name="Param"]', '<b>blue</b>');
    await Promise.all([page.waitForNavigation(), page.click('input[type="Submit"]')]);
    const raw = await page.textContent('pre');
    console.log('variable=' + (raw.includes('Param.colour=<b>blue</b>') ? 'shown as text' : 'missing'));
    console.log('markup=' + (await page.$$eval('pre b', (found) => found.length)));
    const cookies = await context.cookies();
    console.log('cookie=' + cookies.filter((c) => c.name === 'VRHTTPSESSIONID' && c.value.length === 15).length);
    await page.screenshot({ path: shot });
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error('FAIL ' + e.message);
  process.exit(1);
});
