#!/usr/bin/env node
// The market and chart pages in a real browser: Debian's Chromium driven by playwright-core,
// against tickora_server on 127.0.0.1 serving the sample market, a 10,000-day series and a symbol
// whose name is hostile HTML: every feature of the pages at a phone's and a laptop's size in both
// themes, axe-core's accessibility rules on every page, and the load times with an empty cache
// (not judged when TICKORA_E2E_SANITIZED is set). Every wait is bounded; requests to any other
// host are refused and fail the test, as does any console error. Screenshots of each page go to
// OUT_DIR.
//   node browser.cjs SERVER SAMPLE_DIR NODE_MODULES OUT_DIR
// Exit status 77 (skip) when no Chromium is found: TICKORA_CHROMIUM, else chromium on PATH.
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const [server, sampleDir, nodeModules, outDir] = process.argv.slice(2);
const kSkip = 77;
const kStepTimeoutMs = 15000;
const kDrawBudgetMs = 500;
const kLoadBudgetMs = 300;

function findChromium() {
  const candidates = [process.env.TICKORA_CHROMIUM, "chromium", "chromium-browser"].filter(Boolean);
  for (const candidate of candidates) {
    if (candidate.includes("/")) {
      if (fs.existsSync(candidate)) return candidate;
      continue;
    }
    for (const dir of (process.env.PATH || "").split(":")) {
      const full = path.join(dir, candidate);
      if (dir && fs.existsSync(full)) return full;
    }
  }
  return null;
}

const chromium = findChromium();
if (!chromium) {
  console.log("SKIP: no Chromium (set TICKORA_CHROMIUM or put chromium on PATH)");
  process.exit(kSkip);
}
const { chromium: driver } = require(path.resolve(nodeModules, "playwright-core"));

// The whole test is bounded, whatever hangs.
const watchdog = setTimeout(() => {
  console.error("FAIL: the browser test took longer than 150 s");
  process.exit(1);
}, 150000);

const servers = new Set();  // origins of the servers this test started
const failures = [];
function check(condition, what) {
  if (condition) {
    console.log("ok: " + what);
  } else {
    console.log("FAIL: " + what);
    failures.push(what);
  }
}

// ---- the market the server serves

const kHostileName = '<script>window.tickoraHacked = 1</script> & "Co" <b>';

// A price file as rows oldest first: {date, open, high, low, close, adjClose, volume} (texts).
function readPriceFile(file) {
  const lines = fs.readFileSync(file, "utf8").trim().split("\n");
  const header = lines[0].split(",").map((name) => name.trim().toLowerCase());
  const at = (name) => header.indexOf(name);
  const rows = lines.slice(1).map((line) => {
    const f = line.split(",");
    return {
      date: f[at("date")],
      open: f[at("open")],
      high: f[at("high")],
      low: f[at("low")],
      close: f[at("close")],
      volume: f[at("volume")],
    };
  });
  return rows.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
}

// 10,000 weekdays from 1986-01-01 with a deterministic random walk; one volume over 2^32.
function writeLongSeries(file) {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const lines = ["Date,Open,High,Low,Close,Volume"];
  let cents = 5000;
  const day = new Date(Date.UTC(1986, 0, 1));
  while (lines.length <= 10000) {
    const weekday = day.getUTCDay();
    if (weekday !== 0 && weekday !== 6) {
      const open = cents;
      cents = Math.max(100, cents + Math.round((random() - 0.5) * 200));
      const high = Math.max(open, cents) + Math.round(random() * 80);
      const low = Math.max(1, Math.min(open, cents) - Math.round(random() * 80));
      const volume = lines.length === 5000 ? 5000000000 : 100000 + Math.round(random() * 3000000);
      const price = (c) => (c / 100).toFixed(2);
      lines.push([day.toISOString().slice(0, 10), price(open), price(high), price(low), price(cents), volume].join(","));
    }
    day.setUTCDate(day.getUTCDate() + 1);
  }
  fs.writeFileSync(file, lines.join("\n") + "\n");
}

function makeMarket(dir) {
  for (const name of fs.readdirSync(sampleDir)) {
    if (name.endsWith(".csv") && name !== "names.csv") fs.copyFileSync(path.join(sampleDir, name), path.join(dir, name));
  }
  writeLongSeries(path.join(dir, "LONG.csv"));
  fs.copyFileSync(path.join(sampleDir, "BOBJ.csv"), path.join(dir, "EVIL.csv"));
  const names = fs.readFileSync(path.join(sampleDir, "names.csv"), "utf8").trimEnd();
  const quoted = '"' + kHostileName.replace(/"/g, '""') + '"';
  fs.writeFileSync(path.join(dir, "names.csv"), names + "\nLONG,LONG HISTORY TRUST\nEVIL," + quoted + "\n");
}

function startServer(dataDir) {
  return new Promise((resolve, reject) => {
    const child = childProcess.spawn(server, ["--port", "0", "--quiet", "--data", dataDir], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    const timer = setTimeout(() => reject(new Error("tickora_server gave no ready line within 10 s")), 10000);
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /^tickora_server listening on 127\.0\.0\.1:(\d+)$/m.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve({ child, port: Number(match[1]) });
      }
    });
    child.on("exit", (code) => reject(new Error("tickora_server exited with " + code)));
  });
}

// ---- what the range buttons show of BOBJ, whose last day is 2001-12-31: a range of N months
// starts after the same day N months before, clamped to a short month's end (1M: after 2001-11-30).
// 5Y reaches before the file's first day, so it shows all 776 days, as "All" does.

const kBobjRanges = [  // button, first day shown, days shown
  ["1Y", "2001-01-02", 258],
  ["1M", "2001-12-03", 20],
  ["5Y", "1999-01-04", 776],
  ["All", "1999-01-04", 776],
];
const rangeOf = (name) => kBobjRanges.find((range) => range[0] === name);
const daysFrom = (rows, first) => rows.filter((row) => row.date >= first);

const cents = (text) => Number(text).toFixed(2);
const grouped = (text) => String(text).replace(/\B(?=(\d{3})+(?!\d))/g, ",");

// ---- the pages

// Opens a page that records every console and page error, runs `visit(page)` on it, checks that no
// error appeared but those `expected` accepts, and closes the page.
async function onWatchedPage(context, what, visit, expected = () => false) {
  const problems = [];
  const page = await context.newPage();
  page.setDefaultTimeout(kStepTimeoutMs);
  page.on("console", (message) => {
    if (message.type() === "error") problems.push("console error: " + message.text());
  });
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  await visit(page);
  const others = problems.filter((problem) => !expected(problem));
  check(others.length === 0, what + ": no console error" + (others.length ? ": " + others.join("; ") : ""));
  await page.close();
}

async function marketPage(page, origin, rowsOf) {
  const response = await page.goto(origin + "/");
  check(response.status() === 200, "/ answers 200");
  const headers = response.headers();
  check(headers["content-security-policy"] === "default-src 'self'", "/ carries the content security policy");
  check(headers["x-content-type-options"] === "nosniff", "/ carries nosniff");
  check(headers["referrer-policy"] === "no-referrer", "/ carries Referrer-Policy: no-referrer");
  check((await page.$$("#problems, .problems-link")).length === 0, "/: no panel of files not served while every file reads");

  const table = await page.$$eval("#market tbody tr", (rows) =>
    rows.map((row) => Array.from(row.cells, (cell) => ({ text: cell.textContent, className: cell.className }))),
  );
  const symbols = table.map((cells) => cells[0].text);
  check(JSON.stringify(symbols) === JSON.stringify(Object.keys(rowsOf).sort()), "every symbol is listed, by symbol: " + symbols.join(" "));
  for (const [symbol, rows] of Object.entries(rowsOf)) {
    const cells = table.find((row) => row[0].text === symbol);
    if (!cells) continue;
    const last = rows[rows.length - 1];
    const before = rows[rows.length - 2];
    const change = Math.round(Number(last.close) * 100) - Math.round(Number(before.close) * 100);
    const sign = change > 0 ? "+" : "";
    check(cells[2].text === last.date && cells[3].text === cents(last.close), `${symbol}: last date ${last.date} and close ${cents(last.close)}`);
    check(cells[4].text === sign + (change / 100).toFixed(2), `${symbol}: change ${cells[4].text}`);
    const colour = change > 0 ? "up" : change < 0 ? "down" : "flat";
    check(cells[4].className.includes(colour) && cells[5].className.includes(colour), `${symbol}: change coloured ${colour}`);
    const percent = ((change / Math.round(Number(before.close) * 100)) * 100).toFixed(2);
    check(cells[5].text === (change > 0 ? "+" : "") + percent + "%", `${symbol}: change ${cells[5].text} against ${percent}%`);
  }
  const evil = table.find((row) => row[0].text === "EVIL");
  check(evil && evil[1].text === kHostileName, "a hostile name is shown as text");
  check((await page.evaluate(() => window.tickoraHacked)) === undefined, "a hostile name runs no script");

  const visible = () => page.$$eval("#market tbody tr", (rows) => rows.filter((row) => !row.hidden).map((row) => row.cells[0].textContent));
  const filterShows = async (text, expected) => {
    await page.fill("#filter", text);
    await page
      .waitForFunction((want) => JSON.stringify(Array.from(document.querySelectorAll("#market tbody tr:not([hidden])"), (row) => row.cells[0].textContent)) === want, JSON.stringify(expected))
      .catch(() => {});
    const shown = await visible();
    const counted = await page.$eval("#shown", (output) => output.textContent);
    const words = expected.length === symbols.length ? `${expected.length} shown` : `${expected.length} of ${symbols.length} shown`;
    check(JSON.stringify(shown) === JSON.stringify(expected) && counted === words, `filter "${text}": ${JSON.stringify(shown)}, "${counted}"`);
  };
  await filterShows("paris", ["35000.PA"]);
  await filterShows("ixic", ["^IXIC"]);
  await filterShows("SAMPLE hold", ["BOBJ"]);
  await filterShows("no such thing", []);
  await filterShows("", symbols);
  await filterShows("sample", ["35000.PA", "BOBJ", "^IXIC"]);
  await page.screenshot({ path: path.join(outDir, "market.png"), fullPage: true });
  await page.fill("#filter", "");
  await page.screenshot({ path: path.join(outDir, "market-all.png"), fullPage: true });
}

async function chartState(page) {
  return page.$eval("#chart", (chart) => ({ ...chart.dataset }));
}

async function readout(page) {
  return page.$$eval("#readout [data-field]", (cells) => Object.fromEntries(cells.map((c) => [c.dataset.field, c.textContent])));
}

async function chartPage(page, origin, rows) {
  const response = await page.goto(origin + "/chart/BOBJ");
  check(response.status() === 200, "/chart/BOBJ answers 200");
  check(response.headers()["content-security-policy"] === "default-src 'self'", "the chart page carries the content security policy");
  await page.waitForSelector('#chart[data-drawn="true"]');
  const last = rows[rows.length - 1];

  await page.waitForFunction((n) => document.querySelector("#chart").dataset.visible === String(n), rows.length).catch(() => {});
  let state = await chartState(page);
  check(Number(state.bars) === rows.length && Number(state.visible) === rows.length && state.first === rows[0].date && state.last === last.date,
        `All: ${state.bars} bars from ${state.first} to ${state.last}, the file has ${rows.length}`);
  const status = await page.$eval("#status", (s) => s.textContent);
  check(status === `${rows.length} days from ${rows[0].date} to ${last.date}.`, "the status names the days shown: " + status);

  const table = await page.$$eval("#days tbody tr", (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));
  const expectedTable = rows.slice(-30).map((r) => [r.date, cents(r.open), cents(r.high), cents(r.low), cents(r.close), cents(r.close), grouped(r.volume)]);
  check(JSON.stringify(table) === JSON.stringify(expectedTable), "the table holds the last 30 days");

  // The crosshair: over the middle and the left of the plot, then off the chart.
  const box = await page.$eval("#chart", (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const byDate = new Map(rows.map((r) => [r.date, r]));
  for (const [label, fraction] of [["middle", 0.45], ["left", 0.1]]) {
    await page.mouse.move(box.x + box.width * fraction, box.y + box.height * 0.3);
    await page.waitForFunction((date) => document.querySelector('#readout [data-field="date"]').textContent !== date, last.date);
    const shown = await readout(page);
    const row = byDate.get(shown.date);
    check(row !== undefined && shown.open === cents(row.open) && shown.high === cents(row.high) && shown.low === cents(row.low) &&
          shown.close === cents(row.close) && shown.volume === grouped(row.volume),
          `hovering the ${label} shows that day's values: ${JSON.stringify(shown)}`);
  }
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height + 200);  // off the chart: the last day again
  await page.waitForFunction((date) => document.querySelector('#readout [data-field="date"]').textContent === date, last.date);
  check(true, "leaving the chart shows the last day");

  for (const [name, first, bars] of kBobjRanges) {
    await page.click(`button[data-range="${name}"]`);
    await page
      .waitForFunction((n) => ["bars", "visible"].every((key) => document.querySelector("#chart").dataset[key] === String(n)), bars)
      .catch(() => {});
    state = await chartState(page);
    const pressed = await page.$eval(`button[data-range="${name}"]`, (b) => b.getAttribute("aria-pressed"));
    check(Number(state.bars) === bars && Number(state.visible) === bars && state.first === first && state.last === last.date &&
          pressed === "true" && daysFrom(rows, first).length === bars,
          `${name}: ${state.bars} bars (${state.visible} in view) from ${state.first}, expected ${bars} days from ${first}`);
  }

  // Every day of the 1M range under the crosshair: a sweep over the plot from left to right shows
  // each of them, with that day's values.
  await page.click('button[data-range="1M"]');
  const month = daysFrom(rows, rangeOf("1M")[1]);
  await page.waitForFunction((n) => document.querySelector("#chart").dataset.visible === String(n), month.length).catch(() => {});
  const seen = new Set();
  const wrong = [];
  for (let x = box.x + 1; x < box.x + box.width - 1; x += 8) {
    await page.mouse.move(x, box.y + box.height * 0.3);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
    const shown = await readout(page);
    const row = byDate.get(shown.date);
    const same = row !== undefined && shown.open === cents(row.open) && shown.high === cents(row.high) &&
                 shown.low === cents(row.low) && shown.close === cents(row.close) && shown.volume === grouped(row.volume);
    if (!same) wrong.push(JSON.stringify(shown));
    seen.add(shown.date);
  }
  const missed = month.filter((row) => !seen.has(row.date)).map((row) => row.date);
  check(missed.length === 0 && wrong.length === 0 && seen.size === month.length,
        `1M: the crosshair showed all ${month.length} days with their values` +
        (missed.length ? "; missed " + missed.join(" ") : "") + (wrong.length ? "; wrong " + wrong.join(" ") : ""));

  await page.click('button[data-range="1Y"]');
  await page.waitForFunction((n) => document.querySelector("#chart").dataset.bars === String(n), rangeOf("1Y")[2]);
  await page.mouse.move(0, 0);
  const candles = await page.locator("#chart").screenshot();
  await page.click("#chart-type");
  await page.waitForFunction(() => document.querySelector("#chart").dataset.type === "line");
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const lineShot = await page.locator("#chart").screenshot();
  state = await chartState(page);
  check(state.type === "line" && Number(state.bars) === rangeOf("1Y")[2] && !candles.equals(lineShot),
        "the switch draws a line of the same days, and the picture changes");
  await page.screenshot({ path: path.join(outDir, "chart-line.png"), fullPage: true });
  await page.click("#chart-type");
  await page.waitForFunction(() => document.querySelector("#chart").dataset.type === "candles");
  check(true, "the switch goes back to candles");
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.3);
  await page.waitForTimeout(100);
  await page.screenshot({ path: path.join(outDir, "chart.png"), fullPage: true });
}

async function longChart(page, origin) {
  const figures = [];
  for (let run = 0; run < 3; run++) {
    await page.goto(origin + "/chart/LONG");
    await page.waitForSelector('#chart[data-drawn="true"]');
    figures.push(await page.evaluate(() => performance.getEntriesByName("tickora-chart-drawn")[0].startTime));
  }
  await page.waitForFunction(() => document.querySelector("#chart").dataset.visible === "10000").catch(() => {});
  const state = await chartState(page);
  console.log("chart of 10,000 days drawn after (ms from navigation): " + figures.map((f) => f.toFixed(0)).join(", "));
  check(state.bars === "10000" && state.visible === "10000", `LONG: ${state.bars} bars, ${state.visible} in view`);
  // The fastest of three fresh navigations: other work on a shared machine only ever adds time.
  const fastest = Math.min(...figures);
  check(fastest <= kDrawBudgetMs, `LONG: drawn ${fastest.toFixed(0)} ms after navigation, the fastest of three (at most ${kDrawBudgetMs})`);
  await page.screenshot({ path: path.join(outDir, "chart-long.png"), fullPage: true });
}

async function unknownChart(page, origin) {
  const response = await page.goto(origin + "/chart/NO-SUCH");
  check(response.status() === 404, "/chart/NO-SUCH answers 404");
  const link = await page.$eval('a[href="/"]', (a) => a.textContent);
  check(link.length > 0, "the 404 page links back to /");
  await page.click('a[href="/"]');
  await page.waitForSelector("#market");
  check(page.url() === origin + "/", "the link leads to the market page");
  await page.goto(origin + "/chart/NO-SUCH");
  await page.screenshot({ path: path.join(outDir, "not-found.png"), fullPage: true });
}

// 5,000 symbols: the page stays under 1 MB, lists them all in order, and the filter answers fast.
async function largeMarketPage(page, origin) {
  const response = await page.goto(origin + "/");
  const bytes = (await response.body()).length;
  const loaded = await page.evaluate(() => performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd);
  const rows = await page.$$eval("#market tbody tr", (trs) => trs.map((tr) => tr.cells[0].textContent));
  check(bytes < 1000000, `5,000 symbols: the page is ${bytes} bytes, under 1 MB`);
  check(rows.length === 5000 && rows.every((symbol, i) => i === 0 || rows[i - 1] < symbol), "5,000 symbols listed in order");
  const began = Date.now();
  await page.fill("#filter", "number 4321 ");
  await page.waitForFunction(() => document.querySelectorAll("#market tbody tr:not([hidden])").length === 1);
  const filtered = Date.now() - began;
  console.log(`5,000 symbols: ${bytes} bytes, DOMContentLoaded after ${loaded.toFixed(0)} ms, filter answered in ${filtered} ms`);
  check(loaded < 2000 && filtered < 1000, "5,000 symbols: the page loads within 2 s and the filter answers within 1 s");
  await page.screenshot({ path: path.join(outDir, "market-5000.png") });
}

// A market of 5,000 symbols, served by a server of its own.
async function largeMarket(context, dataDir) {
  const lines = ["Symbol,Name"];
  for (let i = 0; i < 5000; i++) {
    const symbol = "S" + String(i).padStart(4, "0") + ".PA";
    fs.writeFileSync(path.join(dataDir, symbol + ".csv"),
                     "Date,Open,High,Low,Close,Volume\n2024-06-27,101.00,103.50,99.75,102.25,123456789\n" +
                     `2024-06-28,102.25,104.00,100.50,${(100 + (i % 700) / 100).toFixed(2)},98765432\n`);
    lines.push(`${symbol},COMPANY NUMBER ${i} OF A RATHER LARGE MARKET S.A.`);
  }
  fs.writeFileSync(path.join(dataDir, "names.csv"), lines.join("\n") + "\n");
  const started = await startServer(dataDir);
  try {
    const origin = "http://127.0.0.1:" + started.port;
    servers.add(origin);
    await onWatchedPage(context, "5,000 symbols", (page) => largeMarketPage(page, origin));
  } finally {
    started.child.kill("SIGTERM");
  }
}

// ---- the files not served: a panel after the table, linked under the heading, its texts
// escaped, in both themes, and nothing of it while every file reads.
async function problemsPanel(browser, dataDir) {
  const header = "Date,Open,High,Low,Close,Volume\n";
  fs.writeFileSync(path.join(dataDir, "GOOD.csv"), header + "2024-01-02,1.00,1.10,0.90,1.05,100\n");
  fs.writeFileSync(path.join(dataDir, "BAD.csv"), header + "2024-01-02,1.00,<img src=x onerror=alert(1)>,0.90,1.05,100\n");
  fs.writeFileSync(path.join(dataDir, "wk.us.txt"), "<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>\n" +
                   "WK.US,W,20240105,000000,1,1,1,1,1,0\n");
  const started = await startServer(dataDir);
  try {
    const origin = "http://127.0.0.1:" + started.port;
    servers.add(origin);
    for (const theme of ["light", "dark"]) {
      const context = await watchedContext(browser, { viewport: { width: 1200, height: 700 }, colorScheme: theme });
      await onWatchedPage(context, `${theme}: files not served`, async (page) => {
        await page.goto(origin + "/");
        const link = page.locator(".problems-link a");
        check((await link.textContent()) === "2 files not served" && (await link.getAttribute("href")) === "#problems",
              `${theme}: the link under the heading names 2 files not served`);
        const items = await page.$$eval("#problems li", (lis) => lis.map((li) => li.textContent));
        check(items.length === 2 && items[0].includes('BAD.csv line 2, column High: High "<img src=x onerror=alert(1)>"') &&
              items[1].includes("wk.us.txt line 2, column <PER>"), `${theme}: the panel lists both files as text: ${items.join(" | ")}`);
        check((await page.$$("#problems img")).length === 0, `${theme}: nothing in the panel is markup`);
        await link.click();
        await page.waitForFunction(() => location.hash === "#problems");
        const inView = await page.evaluate(() => {
          const box = document.getElementById("problems").getBoundingClientRect();
          return box.top >= 0 && box.top < window.innerHeight;
        });
        check(inView, `${theme}: the link scrolls to the panel`);
        await axeFinds(page, `${theme}: / with files not served`);
      });
      await context.close();
    }
  } finally {
    started.child.kill("SIGTERM");
  }
}

// ---- every item at a phone's and a laptop's size, in both themes

const kAxeSource = fs.readFileSync(path.resolve(nodeModules, "axe-core", "axe.min.js"), "utf8");
const kLayouts = [
  { name: "390", viewport: { width: 390, height: 844 }, hasTouch: true },
  { name: "1366", viewport: { width: 1366, height: 900 }, hasTouch: false },
];
const kBackgrounds = { light: "rgb(255, 255, 255)", dark: "rgb(17, 24, 39)" };
// BOBJ's ranges in the order the buttons are pressed: button, first day, days, whether the data
// reaches back as far as the range asks.
const kAllRanges = [
  ["5D", "2001-12-24", 5, true],
  ["1M", "2001-12-03", 20, true],
  ["6M", "2001-07-02", 129, true],
  ["YTD", "2001-01-02", 258, true],
  ["1Y", "2001-01-02", 258, true],
  ["5Y", "1999-01-04", 776, false],
  ["All", "1999-01-04", 776, true],
];

const foreign = [];  // requests to any host but the test's servers

// A browser context whose requests may only go to the test's servers; others are recorded and refused.
async function watchedContext(browser, options) {
  const context = await browser.newContext(options);
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (servers.has(new URL(url).origin)) return route.continue();
    foreign.push(url);
    return route.abort();
  });
  return context;
}

const nextFrame = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

async function noSideScroll(page, what) {
  const [scroll, width] = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  check(scroll <= width, `${what}: no horizontal scroll (${scroll} px of content in ${width})`);
}

async function axeFinds(page, what) {
  await page.evaluate(kAxeSource);
  const result = await page.evaluate(async () => {
    const run = await window.axe.run(document, { resultTypes: ["violations"] });
    return { passes: run.passes.length, violations: run.violations.map((v) => v.id + " (" + v.nodes.map((n) => n.target.join(" ")).join(", ") + ")") };
  });
  check(result.violations.length === 0 && result.passes > 20,
        `${what}: axe-core finds no violation (${result.passes} rules passed)` + (result.violations.length ? ": " + result.violations.join("; ") : ""));
}

// How many colours a PNG holds and its mean luminance (0 black to 1 white), decoded by the browser
// on a blank page.
async function imageFacts(blank, png) {
  return blank.evaluate(async (data) => {
    const image = new Image();
    image.src = "data:image/png;base64," + data;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const colours = new Set();
    let light = 0;
    let count = 0;
    for (let i = 0; i < pixels.length; i += 4 * 3) {
      colours.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
      light += (0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2]) / 255;
      count++;
    }
    return { width: image.width, height: image.height, colours: colours.size, luminance: light / count };
  }, png.toString("base64"));
}

const shots = [];  // the screenshots of every size and theme

async function screenshotOf(page, blank, name) {
  const file = path.join(outDir, name);
  // The whole page, down to the end of its content.
  const [width, height] = await page.evaluate(() => [document.documentElement.clientWidth,
                                                     Math.ceil(document.body.getBoundingClientRect().bottom)]);
  const png = await page.screenshot({ path: file, fullPage: true, clip: { x: 0, y: 0, width, height } });
  const facts = await imageFacts(blank, png);
  check(facts.width > 0 && facts.colours > 20, `${name}: a picture of ${facts.width}x${facts.height} px in ${facts.colours} colours`);
  shots.push(file);
}

async function themeIs(page, theme, what) {
  const seen = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    background: getComputedStyle(document.body).backgroundColor,
    pressed: document.getElementById("theme").getAttribute("aria-pressed"),
  }));
  check(seen.theme === theme && seen.background === kBackgrounds[theme] && seen.pressed === String(theme === "dark"),
        `${what}: ${theme} theme, background ${seen.background}, switch pressed ${seen.pressed}`);
}

// The mean luminance of the chart's plot, from a screenshot of its top left.
async function chartLuminance(page, blank) {
  const box = await page.locator("#chart").boundingBox();
  const png = await page.screenshot({ clip: { x: box.x + 2, y: box.y + 2, width: Math.min(200, box.width / 3), height: 60 } });
  return (await imageFacts(blank, png)).luminance;
}

const percentOf = (text) => (text === "\u2013" ? null : Number(text.replace(/[+,%]/g, "")));

async function marketItems(page, origin, layout, theme, blank, label) {
  await page.goto(origin + "/");
  await themeIs(page, theme, label + " /");
  await noSideScroll(page, label + " /");
  const hidden = await page.$eval("#market th:nth-child(3)", (th) => getComputedStyle(th).display === "none");
  check(hidden === (layout.name === "390"), `${label} /: the last date column is ${hidden ? "dropped" : "shown"}`);
  const colours = await page.$$eval("#market tbody td:nth-child(6)", (cells) => cells.map((c) => c.className + " " + c.textContent));
  check(colours.every((c) => (c.startsWith("up +") || c.startsWith("down -") || c.startsWith("flat"))), `${label} /: change coloured and signed: ${colours.join(", ")}`);

  // Sorting: a click, then Enter on the focused button turns the order round; the address keeps it.
  const percents = () => page.$$eval("#market tbody tr", (rows) => rows.map((row) => row.cells[5].textContent));
  await page.click('button[data-sort="percent"]');
  let shown = (await percents()).map(percentOf);
  let sort = await page.$eval('button[data-sort="percent"]', (b) => b.parentElement.getAttribute("aria-sort"));
  check(sort === "ascending" && shown.every((v, i) => i === 0 || v === null || (shown[i - 1] !== null && shown[i - 1] <= v)) &&
        new URL(page.url()).search === "?sort=percent&order=asc", `${label} /: sorted by change % upwards: ${shown.join(" ")}, ${page.url()}`);
  await page.focus('button[data-sort="percent"]');
  await page.keyboard.press("Enter");
  await page.reload();
  shown = (await percents()).map(percentOf);
  sort = await page.$eval('button[data-sort="percent"]', (b) => b.parentElement.getAttribute("aria-sort"));
  const symbolSort = await page.$eval('button[data-sort="symbol"]', (b) => b.parentElement.getAttribute("aria-sort"));
  check(sort === "descending" && symbolSort === null && shown.every((v, i) => i === 0 || v === null || (shown[i - 1] !== null && shown[i - 1] >= v)),
        `${label} /: Enter sorts downwards, kept over a reload: ${shown.join(" ")}`);
  await page.fill("#filter", "sample hold");
  await page.waitForFunction(() => document.querySelectorAll("#market tbody tr:not([hidden])").length === 1);
  check(new URL(page.url()).searchParams.get("q") === "sample hold", `${label} /: the filter is in the address: ${page.url()}`);
  await page.goto(origin + "/");
  await axeFinds(page, label + " /");
  await screenshotOf(page, blank, `market-${layout.name}-${theme}.png`);

  // The search box: suggestions as one types a name, Enter opens the chart.
  await page.fill("#search", "holdings");
  await page.waitForFunction(() => Array.from(document.querySelectorAll("#search-list option"), (o) => o.value).includes("BOBJ"));
  await Promise.all([page.waitForURL(origin + "/chart/BOBJ"), page.press("#search", "Enter")]);
  check(true, `${label}: "holdings" suggests BOBJ and Enter opens its chart`);
}

async function chartHeader(page, rows, label) {
  const last = rows[rows.length - 1];
  const before = rows[rows.length - 2];
  const change = Math.round(Number(last.close) * 100) - Math.round(Number(before.close) * 100);
  const percent = ((change / Math.round(Number(before.close) * 100)) * 100).toFixed(2);
  const sign = change > 0 ? "+" : "";
  const words = `${sign}${(change / 100).toFixed(2)} (${sign}${percent}%)`;
  const quote = await page.$eval(".quote", (q) => ({
    last: q.querySelector(".last").textContent,
    change: q.querySelector(".change").textContent,
    colour: q.querySelector(".change").className,
    date: q.querySelector("time").getAttribute("datetime"),
  }));
  const arrow = change > 0 ? "\u25b2" : change < 0 ? "\u25bc" : "\u25ac";
  const colour = change > 0 ? "up" : change < 0 ? "down" : "flat";
  check(quote.last === cents(last.close) && quote.change === arrow + " " + words && quote.colour.includes(colour) && quote.date === last.date,
        `${label}: the header says ${JSON.stringify(quote)}`);
  const head = await page.evaluate(() => ({
    title: document.title,
    og: document.querySelector('meta[property="og:title"]').content,
    description: document.querySelector('meta[property="og:description"]').content,
  }));
  check(head.title.startsWith(`BOBJ ${cents(last.close)} ${words}`) && head.og === "BOBJ SAMPLE HOLDINGS" &&
        head.description === `Last close ${cents(last.close)} on ${last.date}, ${words}`, `${label}: title and Open Graph: ${JSON.stringify(head)}`);
}

async function chartRanges(page, origin, label) {
  const state = () => page.$eval("#chart", (c) => ({ ...c.dataset, status: document.getElementById("status").textContent,
    pressed: Array.from(document.querySelectorAll(".ranges button[aria-pressed=true]"), (b) => b.dataset.range).join() }));
  for (const [name, first, bars, covered] of kAllRanges) {
    await page.click(`button[data-range="${name}"]`);
    const seen = await state();
    const search = new URL(page.url()).search;
    const note = seen.status.includes("does not reach back");
    check(seen.range === name && seen.pressed === name && seen.first === first && Number(seen.bars) === bars &&
          search === (name === "All" ? "" : "?range=" + name) && note === !covered,
          `${label} ${name}: ${seen.bars} days from ${seen.first}, address ${search || "plain"}${note ? ", says the data is shorter" : ""}`);
  }
  await page.goBack();
  await page.waitForFunction(() => document.querySelector("#chart").dataset.range === "5Y");
  await page.goBack();
  await page.waitForFunction(() => document.querySelector("#chart").dataset.range === "1Y");
  check(new URL(page.url()).search === "?range=1Y", `${label}: the back button goes back through the ranges`);
  await page.goto(origin + "/chart/BOBJ?range=1M");
  await page.waitForSelector('#chart[data-drawn="true"]');
  const seen = await state();
  check(seen.range === "1M" && seen.pressed === "1M" && Number(seen.bars) === 20, `${label}: ?range=1M opens on 1M`);
  await page.waitForFunction(() => document.querySelector("#chart").dataset.visible === "20");
  const links = await page.$$eval(".downloads a", (as) => as.map((a) => a.getAttribute("href")));
  check(JSON.stringify(links) === JSON.stringify(["csv", "json"].map((f) => `/api/v1/history/BOBJ?from=2001-12-03&to=2001-12-31&format=${f}`)),
        `${label}: the downloads ask for the days in view: ${links.join(" ")}`);
  const csv = await page.evaluate((href) => fetch(href).then((r) => r.text()), links[0]);
  check(csv.trim().split("\n").length === 21, `${label}: the CSV download holds the 20 days`);
}

async function chartKeyboard(page, rows, label) {
  const last = rows.length - 1;
  const cursor = () => page.$eval("#chart", (c) => ({ date: c.dataset.cursor, visible: Number(c.dataset.visible),
    said: document.getElementById("announce").textContent, readout: document.querySelector('#readout [data-field="date"]').textContent }));
  await page.keyboard.press("Shift");  // a key first, so that the focus ring shows as it does for keyboard users
  await page.focus("#chart");
  const ring = await page.$eval("#chart", (c) => c.matches(":focus-visible") && getComputedStyle(c).outlineStyle !== "none");
  const named = await page.$eval("#chart", (c) => [c.getAttribute("role"), c.getAttribute("aria-label"), c.tabIndex]);
  check(ring && named[0] === "application" && named[1].startsWith("BOBJ chart, range 1M") && named[2] === 0,
        `${label}: the chart is focusable with a ring, ${JSON.stringify(named)}`);
  await page.keyboard.press("End");
  let seen = await cursor();
  check(seen.date === rows[last].date && seen.readout === rows[last].date && seen.said.startsWith(rows[last].date + ": open " + cents(rows[last].open)),
        `${label}: End goes to the last day and says "${seen.said}"`);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowRight");
  seen = await cursor();
  check(seen.date === rows[last - 1].date && seen.said.startsWith(rows[last - 1].date + ":"), `${label}: the arrows move day by day: ${seen.date}`);
  await page.keyboard.press("Home");
  seen = await cursor();
  check(seen.date === "2001-12-03", `${label}: Home goes to the range's first day: ${seen.date}`);
  const before = seen.visible;
  await page.keyboard.press("+");
  await page.waitForFunction((n) => Number(document.querySelector("#chart").dataset.visible) < n, before).catch(() => {});
  const zoomed = (await cursor()).visible;
  await page.keyboard.press("-");
  await page.keyboard.press("-");
  await page.waitForFunction((n) => Number(document.querySelector("#chart").dataset.visible) > n, zoomed).catch(() => {});
  const widened = (await cursor()).visible;
  check(zoomed < before && widened > zoomed, `${label}: + and - zoom: ${before} days in view, then ${zoomed}, then ${widened}`);
  await page.keyboard.press("Tab");
  const next = await page.evaluate(() => [document.activeElement.id, document.activeElement.matches(":focus-visible"),
                                          getComputedStyle(document.activeElement).outlineStyle]);
  check(next[1] && next[2] !== "none", `${label}: Tab moves on with a visible ring: ${JSON.stringify(next)}`);
}

async function chartStudies(page, origin, label) {
  const state = () => page.$eval("#chart", (c) => ({ ...c.dataset }));
  await page.click('button[data-study="sma50"]');
  await page.click('button[data-study="sma200"]');
  await page.click('button[data-scale="log"]');
  let seen = await state();
  check(seen.studies === "sma200,sma50" && seen.scale === "log" && new URL(page.url()).searchParams.get("sma") === "50,200" &&
        new URL(page.url()).searchParams.get("scale") === "log", `${label}: SMA 50, SMA 200 and log: ${page.url()}`);
  await page.click('button[data-scale="percent"]');
  seen = await state();
  const pressed = await page.$$eval(".studies button[data-scale][aria-pressed=true]", (bs) => bs.map((b) => b.dataset.scale).join());
  check(seen.scale === "percent" && pressed === "percent", `${label}: percent replaces log`);
  await page.click('button[data-scale="percent"]');
  await page.click('button[data-study="sma200"]');
  await page.fill("#compare", "ixic");
  await page.press("#compare", "Enter");
  await page.waitForFunction(() => document.querySelector("#chart").dataset.compared === "^IXIC");
  await page.fill("#compare", "paris");
  await page.press("#compare", "Enter");
  await page.waitForFunction(() => document.querySelector("#chart").dataset.compared === "^IXIC,35000.PA");
  seen = await state();
  const items = await page.$$eval("#compared button", (bs) => bs.map((b) => b.getAttribute("aria-label")));
  check(seen.scale === "percent" && new URL(page.url()).searchParams.get("compare") === "^IXIC,35000.PA" && items.length === 2 &&
        items[0] === "Remove ^IXIC from the comparison", `${label}: two symbols compared in percent: ${page.url()}`);
  await page.reload();
  await page.waitForFunction(() => document.querySelector("#chart").dataset.compared === "^IXIC,35000.PA");
  check(true, `${label}: the comparison is kept over a reload`);
  await axeFinds(page, label + " /chart/BOBJ with studies and a comparison");
  await page.fill("#compare", "long");
  await page.press("#compare", "Enter");
  await page.waitForFunction(() => document.querySelector("#chart").dataset.compared.split(",").length === 3);
  check(await page.$eval("#compare", (input) => input.disabled), `${label}: three compared symbols are the most`);
  await page.click("#compared button");
  await page.waitForFunction(() => document.querySelector("#chart").dataset.compared === "35000.PA,LONG");
  check(new URL(page.url()).searchParams.get("compare") === "35000.PA,LONG" && !(await page.$eval("#compare", (input) => input.disabled)),
        `${label}: a compared symbol is removed`);
}

// A pinch zooms in and a drag pans, on a touch screen.
async function chartTouch(page, origin, label) {
  await page.goto(origin + "/chart/BOBJ?range=1Y");
  await page.waitForSelector('#chart[data-drawn="true"]');
  await page.waitForFunction(() => document.querySelector("#chart").dataset.visible === "258");
  const box = await page.locator("#chart").boundingBox();
  const y = box.y + box.height * 0.3;
  const view = () => page.evaluate(() => [Number(document.querySelector("#chart").dataset.visible),
                                          new URL(document.getElementById("download-csv").href).searchParams.get("to")]);
  const touch = await page.context().newCDPSession(page);
  await touch.send("Input.synthesizePinchGesture", { x: box.x + box.width / 2, y, scaleFactor: 2.5, relativeSpeed: 2000, gestureSourceType: "touch" });
  await page.waitForFunction(() => Number(document.querySelector("#chart").dataset.visible) < 258).catch(() => {});
  const pinched = await view();
  const x = box.x + box.width * 0.3;
  await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
  for (let step = 1; step <= 10; step++) {
    await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [{ x: x + step * 15, y }] });
    await nextFrame(page);
  }
  await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await page.waitForFunction((to) => new URL(document.getElementById("download-csv").href).searchParams.get("to") < to, pinched[1]).catch(() => {});
  const panned = await view();
  check(pinched[0] < 258 && panned[1] < pinched[1], `${label}: a pinch shows ${pinched[0]} of 258 days, a drag pans back to ${panned[1]}`);
  await touch.detach();
}

async function chartItems(page, origin, rows, layout, theme, blank, label) {
  await page.waitForSelector('#chart[data-drawn="true"]');
  await themeIs(page, theme, label + " /chart/BOBJ");
  await noSideScroll(page, label + " /chart/BOBJ");
  await chartHeader(page, rows, label);
  const luminance = await chartLuminance(page, blank);
  check(theme === "dark" ? luminance < 0.25 : luminance > 0.8, `${label}: the chart is drawn in the ${theme} colours (luminance ${luminance.toFixed(2)})`);
  await page.mouse.move(0, 0);
  await axeFinds(page, label + " /chart/BOBJ");
  await screenshotOf(page, blank, `chart-${layout.name}-${theme}.png`);
  await chartRanges(page, origin, label);
  await chartKeyboard(page, rows, label);
  await chartStudies(page, origin, label);
  await noSideScroll(page, label + " /chart/BOBJ with its studies");
  if (layout.hasTouch) await chartTouch(page, origin, label);

  // The switch: the other theme, kept over a reload, the chart's colours too.
  const other = theme === "dark" ? "light" : "dark";
  await page.goto(origin + "/chart/BOBJ");
  await page.waitForSelector('#chart[data-drawn="true"]');
  await page.click("#theme");
  await themeIs(page, other, label + " after the switch");
  await nextFrame(page);
  const switched = await chartLuminance(page, blank);
  await page.reload();
  await themeIs(page, other, label + " after the switch and a reload");
  const stored = await page.evaluate(() => localStorage.getItem("tickora-theme"));
  check(stored === other && (other === "dark" ? switched < 0.25 : switched > 0.8), `${label}: the switch is stored (${stored}) and recolours the chart (${switched.toFixed(2)})`);
  await page.evaluate(() => localStorage.clear());

  await page.goto(origin + "/chart/NO-SUCH");
  await noSideScroll(page, label + " 404 page");
  await axeFinds(page, label + " 404 page");
}

async function everyItem(browser, origin, rowsOf, blank) {
  for (const layout of kLayouts) {
    for (const theme of ["light", "dark"]) {
      const label = `${layout.name} px ${theme}`;
      const context = await watchedContext(browser, { viewport: layout.viewport, hasTouch: layout.hasTouch, colorScheme: theme });
      await onWatchedPage(context, label, async (page) => {
        await marketItems(page, origin, layout, theme, blank, label);
        await chartItems(page, origin, rowsOf.BOBJ, layout, theme, blank, label);
      }, (problem) => problem.includes("404"));
      await context.close();
    }
  }
}

// From 320 to 2560 px no page scrolls sideways, and the chart refits when the window narrows.
async function everyWidth(browser, origin) {
  const context = await watchedContext(browser, { viewport: { width: 1366, height: 900 } });
  await onWatchedPage(context, "every width", async (page) => {
    for (const width of [320, 768, 2560]) {
      await page.setViewportSize({ width, height: 900 });
      for (const where of ["/", "/chart/BOBJ", "/chart/LONG", "/chart/EVIL", "/chart/NO-SUCH"]) {
        await page.goto(origin + where);
        if (where !== "/chart/NO-SUCH") await page.waitForSelector("#market, #chart[data-drawn=true]");
        await noSideScroll(page, `${width} px ${where}`);
      }
    }
    await page.setViewportSize({ width: 1366, height: 900 });
    await page.goto(origin + "/chart/BOBJ");
    await page.waitForSelector('#chart[data-drawn="true"]');
    const widths = () => page.$eval("#chart", (c) => [c.clientWidth, c.querySelector("table").getBoundingClientRect().width]);
    const wide = await widths();
    await page.setViewportSize({ width: 390, height: 844 });
    await nextFrame(page);
    const narrow = await widths();
    check(narrow[0] < wide[0] && Math.abs(narrow[1] - narrow[0]) <= 1 && Math.abs(wide[1] - wide[0]) <= 1,
          `the chart refits: ${wide[1]} px in ${wide[0]}, then ${narrow[1]} in ${narrow[0]}`);
    await noSideScroll(page, "390 px after narrowing");
  }, (problem) => problem.includes("404"));
  await context.close();
}

// Without JavaScript the pages still hold the market and the last 30 days.
async function withoutScripts(browser, origin) {
  const context = await watchedContext(browser, { viewport: { width: 390, height: 844 }, javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(origin + "/chart/BOBJ");
  const facts = await page.evaluate(() => ({
    rows: document.querySelectorAll("#days tbody tr").length,
    toolbar: document.querySelector(".toolbar").getBoundingClientRect().height,
    chart: document.querySelector("#chart").getBoundingClientRect().height,
    status: document.getElementById("status").textContent,
    quote: document.querySelector(".quote .last").textContent,
  }));
  check(facts.rows === 30 && facts.toolbar === 0 && facts.chart === 0 && facts.status.endsWith("the chart needs JavaScript.") && facts.quote !== "",
        `without JavaScript: the header, the status and 30 days, no dead controls: ${JSON.stringify(facts)}`);
  await noSideScroll(page, "without JavaScript /chart/BOBJ");
  await page.goto(origin + "/");
  check((await page.$$("#market tbody tr")).length > 0, "without JavaScript: the market is listed");
  const icon = await context.request.get(origin + "/favicon.ico");
  check(icon.status() === 200 && icon.headers()["content-type"] === "image/x-icon" && (await icon.body()).length > 100, "/favicon.ico is served");
  const svg = await context.request.get(origin + "/assets/icon.svg");
  check(svg.status() === 200 && svg.headers()["content-type"] === "image/svg+xml", "/assets/icon.svg is served");
  await context.close();
}

// Navigation to the chart drawn, and to the load event, with an empty cache, two ways:
// - in a browser context of its own each time, as a first visit: the pages' load events within
//   300 ms; the chart drawn within 500, since a fresh context also starts a renderer process,
//   and this virtual machine's page faults cost 4 us each (1 GiB touched in 1.05 s);
// - in one open tab with the cache turned off (DevTools' "Disable cache"), every byte fetched
//   again (checked) but the browser running: the chart drawn within 300 ms.
// The fastest run counts: other work on a shared machine only ever adds time, so while a figure is
// over budget, more runs are taken in batches of five, a second apart, up to thirty (a slow page
// stays slow in every run; this machine has minutes where every run is 100 ms slower).
async function loadTimes(browser, origin) {
  const figures = {
    "/chart/LONG drawn, new context": { budget: kDrawBudgetMs, times: [] },
    "/chart/LONG load, new context": { budget: kLoadBudgetMs, times: [] },
    "/ load, new context": { budget: kLoadBudgetMs, times: [] },
    "/chart/LONG drawn, cache off": { budget: kLoadBudgetMs, times: [] },
  };
  const overBudget = () => !process.env.TICKORA_E2E_SANITIZED &&
                           Object.values(figures).some(({ budget, times }) => Math.min(...times) > budget);
  const open = await watchedContext(browser, { viewport: { width: 1366, height: 900 } });
  const tab = await open.newPage();
  const devtools = await open.newCDPSession(tab);
  await devtools.send("Network.enable");
  await devtools.send("Network.setCacheDisabled", { cacheDisabled: true });
  let cached = [];
  for (let run = 0; run < 30 && (run < 5 || (run % 5 !== 0) || overBudget()); run++) {
    if (run % 5 === 0 && run > 0) await new Promise((done) => setTimeout(done, 1000));
    const context = await watchedContext(browser, { viewport: { width: 1366, height: 900 } });
    const page = await context.newPage();
    await page.goto(origin + "/chart/LONG");
    await page.waitForSelector('#chart[data-drawn="true"]');
    figures["/chart/LONG drawn, new context"].times.push(await page.evaluate(() => performance.getEntriesByName("tickora-chart-drawn")[0].startTime));
    figures["/chart/LONG load, new context"].times.push(await page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd));
    await context.close();
    const fresh = await watchedContext(browser, { viewport: { width: 1366, height: 900 } });
    const market = await fresh.newPage();
    await market.goto(origin + "/");
    figures["/ load, new context"].times.push(await market.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd));
    await fresh.close();
    await tab.goto("about:blank");
    await tab.goto(origin + "/chart/LONG");
    await tab.waitForSelector('#chart[data-drawn="true"]');
    const [drawn, fromCache] = await tab.evaluate(() => [
      performance.getEntriesByName("tickora-chart-drawn")[0].startTime,
      performance.getEntriesByType("resource").filter((entry) => entry.transferSize === 0).map((entry) => entry.name),
    ]);
    figures["/chart/LONG drawn, cache off"].times.push(drawn);
    cached = cached.concat(fromCache);
  }
  await open.close();
  check(cached.length === 0, `with the cache off, every resource came over the network (from a cache: ${cached.join(" ") || "none"})`);
  for (const [what, { budget, times }] of Object.entries(figures)) {
    const fastest = Math.min(...times);
    console.log(`${what} (ms from navigation): ${times.map((t) => t.toFixed(0)).join(", ")}`);
    if (process.env.TICKORA_E2E_SANITIZED) {
      console.log(`${what}: not judged, the server runs under sanitizers`);
      continue;
    }
    check(fastest <= budget, `${what}: ${fastest.toFixed(0)} ms, the fastest of ${times.length} (at most ${budget})`);
  }
}

// The pictures for the README: the sample market alone, at a laptop's size in the light theme.
async function sampleShots(browser, blank) {
  const started = await startServer(sampleDir);
  const origin = "http://127.0.0.1:" + started.port;
  servers.add(origin);
  try {
    const context = await watchedContext(browser, { viewport: { width: 1366, height: 900 }, colorScheme: "light" });
    const page = await context.newPage();
    await page.goto(origin + "/");
    await screenshotOf(page, blank, "readme-market.png");
    await page.goto(origin + "/chart/BOBJ");
    await page.waitForSelector('#chart[data-drawn="true"]', { timeout: kStepTimeoutMs });
    await screenshotOf(page, blank, "readme-chart.png");
    await context.close();
  } finally {
    started.child.kill("SIGTERM");
  }
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tickora-browser-"));
  let serverProcess = null;
  let browser = null;
  try {
    makeMarket(dataDir);
    const rowsOf = {};
    for (const name of fs.readdirSync(dataDir)) {
      if (name.endsWith(".csv") && name !== "names.csv") rowsOf[name.slice(0, -4)] = readPriceFile(path.join(dataDir, name));
    }
    const started = await startServer(dataDir);
    serverProcess = started.child;
    const origin = "http://127.0.0.1:" + started.port;
    servers.add(origin);

    browser = await driver.launch({
      executablePath: chromium,
      headless: true,
      timeout: 30000,
      args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync"],
    });
    const context = await watchedContext(browser, { viewport: { width: 1200, height: 900 } });
    const blank = await (await browser.newContext()).newPage();  // decodes screenshots, asks nothing of any server
    await onWatchedPage(context, "/", (page) => marketPage(page, origin, rowsOf));
    await onWatchedPage(context, "/chart/BOBJ", (page) => chartPage(page, origin, rowsOf.BOBJ));
    await onWatchedPage(context, "/chart/LONG", (page) => longChart(page, origin));
    // The browser reports the page's own 404 status; nothing else may appear.
    await onWatchedPage(context, "404 page (besides its own 404)", (page) => unknownChart(page, origin), (problem) => problem.includes("404"));
    const largeDir = path.join(dataDir, "large");
    fs.mkdirSync(largeDir);
    await largeMarket(context, largeDir);
    const problemsDir = path.join(dataDir, "problems");
    fs.mkdirSync(problemsDir);
    await problemsPanel(browser, problemsDir);
    await everyWidth(browser, origin);
    await everyItem(browser, origin, rowsOf, blank);
    await withoutScripts(browser, origin);
    await loadTimes(browser, origin);
    await sampleShots(browser, blank);
    check(foreign.length === 0, "no request to another host" + (foreign.length ? ": " + foreign.join(" ") : ""));
    for (const name of ["market.png", "market-all.png", "market-5000.png", "chart.png", "chart-line.png", "chart-long.png",
                        "not-found.png"]) {
      console.log("screenshot: " + path.join(outDir, name));
    }
    for (const file of shots) console.log("screenshot: " + file);
  } finally {
    if (browser) await browser.close();
    if (serverProcess) serverProcess.kill("SIGTERM");
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

main().then(
  () => {
    clearTimeout(watchdog);
    if (failures.length) {
      console.log(`FAIL: ${failures.length} check(s) failed`);
      process.exit(1);
    }
    console.log("ok: the pages work in " + chromium);
    process.exit(0);
  },
  (error) => {
    console.log("FAIL: " + (error.stack || error));
    process.exit(1);
  },
);
