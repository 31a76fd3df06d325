// Drives the system's chromium against a running web-daemon: loads a page of many images and
// reports how many of them arrived. The server's own log tells over how many connections.
//   node images.js PAGE_URL IMAGES
const { chromium } = require('playwright-core');
const { execSync } = require('child_process');

const [url, images] = process.argv.slice(2);
const executablePath = execSync('command -v chromium || command -v chromium-browser', { shell: '/bin/sh' })
  .toString().trim();
// Chromium refuses to start as root without this; an ordinary user keeps its sandbox.
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];

(async () => {
  const browser = await chromium.launch({ executablePath, args, headless: true, timeout: 30000 });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(15000);
    let loaded = 0;
    page.on('response', (response) => {
      if (response.url().endsWith('.gif') && response.status() === 200) loaded += 1;
    });
    await page.goto(url, { waitUntil: 'load' });
    const complete = await page.$$eval('img', (found) => found.filter((i) => i.complete && i.naturalWidth > 0).length);
    console.log('images=' + loaded + '/' + images);
    console.log('shown=' + complete);
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error('FAIL ' + e.message);
  process.exit(1);
});
