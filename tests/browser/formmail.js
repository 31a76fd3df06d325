// Drives the system's chromium against formmail-cgi: fills in the mail form (with text beyond
// ASCII and markup), saves a screenshot of it, submits it and prints the answer's heading.
// Exits 1 on any failure.
//   node formmail.js SCRIPT_URL SCREENSHOT.png
const { chromium } = require('playwright-core');
const { execSync } = require('child_process');

const [url, shot] = process.argv.slice(2);
const executablePath = execSync('command -v chromium || command -v chromium-browser', { shell: '/bin/sh' })
  .toString().trim();
// Chromium refuses to start as root without this; an ordinary user keeps its sandbox.
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];

(async () => {
  const browser = await chromium.launch({ executablePath, args, headless: true, timeout: 30000 });
  try {
    const page = await browser.newPage({ viewport: { width: 600, height: 430 } });
    page.setDefaultTimeout(20000);
    await page.goto(url);
    await page.fill('input[name="sender"]', 'ann@vorn.test');
    await page.fill('input[name="too"]', 'bob@vorn.test');
    await page.fill('input[name="subject"]', 'Grüße <b>aus</b> Köln');
    await page.fill('textarea[name="body"]', 'Café crème €5 & <i>more</i>\n.\nlast line');
    await page.fill('input[name="host"]', '127.0.0.1');
    await page.fill('input[name="user"]', 'ann');
    await page.screenshot({ path: shot });
    await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
    console.log('page=' + (await page.textContent('h1')).trim());
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error('FAIL ' + e.message);
  process.exit(1);
});
