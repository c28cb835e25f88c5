// The chart page: loads the symbol's whole history once from /api/v1/history and draws it with
// TradingView's Lightweight Charts: candlesticks (or a line of closes) over a volume histogram,
// with 50- and 200-day moving averages, a log or percent scale, and up to three other symbols
// compared as percent lines. The range buttons choose the days ending at the last one; the
// readout shows the day under the crosshair as text; the table below shows the last 30 days of
// what the chart shows; the download links ask the API for the days in view.
//
// What is chosen is kept in the address: ?range=1Y&type=line&sma=50,200&scale=log&compare=A,B.
// A new range is a new history entry, so the back button returns to the one before.
//
// From the keyboard the chart is one control: the arrow keys move the crosshair day by day and a
// polite live region reads out that day, + and - zoom, Home and End go to the ends.
//
// For tests and people alike the page states what it draws: #chart carries data-bars (the bars
// the chart holds), data-type, data-range, data-scale, data-first, data-last and data-visible,
// #status says the same in words, and the performance mark "tickora-chart-drawn" is set once the
// first drawing is on the canvas.
"use strict";

// This script runs before the chart library: it asks for the history at once, so that the
// download overlaps the library's start, and builds the chart once the document is ready.
const tickoraHistory = (() => {
  const page = document.getElementById("chart-page");
  // The same request as the page's preload link, so that the browser hands over that answer.
  return fetch(page.dataset.history).then((response) => {
    if (!response.ok) throw new Error("HTTP " + response.status);
    return response.json();
  });
})();

tickoraHistory.catch(() => {});  // a failure is reported where the chart waits for the days

document.addEventListener("DOMContentLoaded", () => {
  const page = document.getElementById("chart-page");
  const container = document.getElementById("chart");
  const status = document.getElementById("status");
  const announce = document.getElementById("announce");
  const typeButton = document.getElementById("chart-type");
  const rangeButtons = Array.from(document.querySelectorAll(".ranges button"));
  const studyButtons = Array.from(document.querySelectorAll(".studies button[data-study]"));
  const scaleButtons = Array.from(document.querySelectorAll(".studies button[data-scale]"));
  const compareForm = document.getElementById("compare-form");
  const compareInput = document.getElementById("compare");
  const comparedList = document.getElementById("compared");
  const downloads = { csv: document.getElementById("download-csv"), json: document.getElementById("download-json") };
  const tableBody = document.querySelector("#days tbody");
  const readout = {};
  for (const cell of document.querySelectorAll("#readout [data-field]")) readout[cell.dataset.field] = cell;

  const kSymbol = page.dataset.symbol;
  const kTableDays = 30;
  const kMaxCompared = 3;
  // Each range: the last `days` days, or the days after the same date `months` before the last,
  // or those of the last day's year.
  const kRanges = { "5D": { days: 5 }, "1M": { months: 1 }, "6M": { months: 6 }, YTD: { yearToDate: true },
                    "1Y": { months: 12 }, "5Y": { months: 60 }, All: {} };
  const kAverages = { sma50: 50, sma200: 200 };
  const LC = window.LightweightCharts;

  let days = [];  // oldest first: {date, open, high, low, close, adj_close, volume}
  let candleData = [];
  let lineData = [];
  let volumeData = [];
  const averageData = {};  // study -> [{time, value}] over all days
  let start = 0;  // index in `days` of the first day of the range
  let cursor = -1;  // the day the keyboard's crosshair is on, -1 for none
  const state = { range: "All", type: "candles", studies: new Set(), scale: "normal", compared: [] };
  const compared = new Map();  // symbol -> {days, series}

  function say(text) {
    status.textContent = text;
  }

  if (!LC) {
    say("The chart library did not load.");
    return;
  }

  // The theme's colours, resolved: the style sheet gives them as light-dark() pairs.
  const probe = document.createElement("span");
  probe.hidden = true;
  document.body.appendChild(probe);
  function colour(name) {
    probe.style.color = "var(--" + name + ")";
    return getComputedStyle(probe).color;
  }
  function translucent(rgb, alpha) {
    return rgb.replace(/^rgb\((.*)\)$/, "rgba($1, " + alpha + ")");
  }

  // The time axis's labels, as the library words them in English (a year, a short month or a day
  // of the month, in UTC), made without Intl: the library's own labeller builds a formatter per
  // label, and even one formatter's first use costs 20 ms of the first drawing of 10,000 days.
  const kMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  function tickMark(time, kind) {
    const date = new Date(time * 1000);
    const two = (n) => String(n).padStart(2, "0");
    switch (kind) {
      case LC.TickMarkType.Year: return String(date.getUTCFullYear());
      case LC.TickMarkType.Month: return kMonths[date.getUTCMonth()];
      case LC.TickMarkType.DayOfMonth: return String(date.getUTCDate());
      case LC.TickMarkType.Time: return two(date.getUTCHours()) + ":" + two(date.getUTCMinutes());
      default: return two(date.getUTCHours()) + ":" + two(date.getUTCMinutes()) + ":" + two(date.getUTCSeconds());
    }
  }

  // The chart takes its size from the container now, so that the first fit is made at the final
  // width, and follows it when the window changes.
  const chart = LC.createChart(container, {
    width: container.clientWidth,
    height: container.clientHeight,
    layout: {
      attributionLogo: false,  // its inline style is refused by the page's policy; the footer credits it
      fontFamily: "system-ui, sans-serif",
    },
    crosshair: { mode: LC.CrosshairMode.Normal },
    // Thin enough that "All" fits 40 years of days into the width; days thinner than half a
    // pixel are drawn merged (first open, highest high, lowest low, last close), which halves
    // the drawing of a long history.
    timeScale: { minBarSpacing: 0.01, enableConflation: true, tickMarkFormatter: tickMark },
  });
  const priceFormat = { type: "price", precision: 2, minMove: 0.01 };  // until the days tell
  const candles = chart.addSeries(LC.CandlestickSeries, { borderVisible: false, priceFormat });
  const line = chart.addSeries(LC.LineSeries, { lineWidth: 2, visible: false, priceFormat });
  const averages = {};  // study -> its line, made when first shown
  const volume = chart.addSeries(LC.HistogramSeries, { priceFormat: { type: "volume" } }, 1);
  chart.panes()[1].setHeight(96);
  // Refits in the frame the container changed: the observer runs before that frame is painted.
  new ResizeObserver(() => chart.resize(container.clientWidth, container.clientHeight)).observe(container);

  function paint() {
    const up = colour("up");
    const down = colour("down");
    const grid = colour("chart-grid");
    const border = colour("line");
    chart.applyOptions({
      layout: { background: { type: LC.ColorType.Solid, color: colour("bg") }, textColor: colour("text") },
      grid: { vertLines: { color: grid }, horzLines: { color: grid } },
      timeScale: { borderColor: border },
      rightPriceScale: { borderColor: border },
    });
    candles.applyOptions({ upColor: up, downColor: down, wickUpColor: up, wickDownColor: down });
    line.applyOptions({ color: colour("chart-line") });
    for (const [study, series] of Object.entries(averages)) series.applyOptions({ color: colour("chart-" + study) });
    volume.applyOptions({ color: colour("chart-volume") });
    const upVolume = translucent(up, 0.45);
    const downVolume = translucent(down, 0.45);
    volumeData = days.map((d, i) => ({ time: candleData[i].time, value: d.volume,
                                       color: d.close >= d.open ? upVolume : downVolume }));
    state.compared.forEach((symbol, i) => compared.get(symbol)?.series?.applyOptions({ color: colour("compare-" + (i + 1)) }));
  }

  // "2000-08-01" as seconds since 1970 at midnight UTC.
  function timeOf(date) {
    return Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10))) / 1000;
  }

  function isoDate(year, month, day) {
    return String(year).padStart(4, "0") + "-" + String(month).padStart(2, "0") + "-" + String(day).padStart(2, "0");
  }

  // The date `months` calendar months before `date`, the day clamped to the end of a short month.
  function monthsBefore(date, months) {
    let year = Number(date.slice(0, 4));
    let month = Number(date.slice(5, 7)) - months;
    while (month < 1) {
      month += 12;
      year -= 1;
    }
    const lastDay = new Date(Date.UTC(year, month, 0)).getUTCDate();
    return isoDate(year, month, Math.min(Number(date.slice(8, 10)), lastDay));
  }

  // A price as the server wrote it: its shortest decimal, at least two places. The JSON numbers
  // arrive as doubles, which hold every price of up to 15 significant digits exactly.
  function price(value) {
    return value.toFixed(8).replace(/(\.\d\d\d*?)0+$/, "$1");
  }

  function grouped(value) {
    return String(value).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  }

  function showReadout(day) {
    readout.date.textContent = day.date;
    readout.open.textContent = price(day.open);
    readout.high.textContent = price(day.high);
    readout.low.textContent = price(day.low);
    readout.close.textContent = price(day.close);
    readout.volume.textContent = grouped(day.volume);
  }

  function cell(row, text, numeric) {
    const td = row.insertCell();
    td.textContent = text;
    if (numeric) td.className = "n";
  }

  // The table: the last 30 days up to index `last` of `days`, oldest first.
  function showTable(last) {
    const rows = document.createDocumentFragment();
    for (let i = Math.max(start, last - kTableDays + 1); i <= last; i++) {
      const day = days[i];
      const row = document.createElement("tr");
      cell(row, day.date, false);
      for (const value of [day.open, day.high, day.low, day.close, day.adj_close]) cell(row, price(value), true);
      cell(row, grouped(day.volume), true);
      rows.appendChild(row);
    }
    tableBody.replaceChildren(rows);
  }

  function activeSeries() {
    return state.type === "candles" ? candles : line;
  }

  // The mean close of the `length` days up to each day, from the day that has that many.
  function movingAverage(length) {
    const out = [];
    let sum = 0;
    for (let i = 0; i < days.length; i++) {
      sum += days[i].close;
      if (i >= length) sum -= days[i - length].close;
      if (i >= length - 1) out.push({ time: lineData[i].time, value: Math.round((sum / length) * 100) / 100 });
    }
    return out;
  }

  // The line of moving average `study`, made with its data when first asked for.
  function averageOf(study) {
    if (!averages[study]) {
      averageData[study] = movingAverage(kAverages[study]);
      averages[study] = chart.addSeries(LC.LineSeries, {
        lineWidth: 1, priceFormat, lastValueVisible: false, priceLineVisible: false, crosshairMarkerVisible: false,
        title: "SMA " + kAverages[study], color: colour("chart-" + study),
      });
    }
    return averages[study];
  }

  // The index of the first day of range `name`, and whether the days reach back that far.
  function rangeStart(name) {
    const range = kRanges[name];
    const last = days[days.length - 1].date;
    let cutoff = null;  // the range holds the days after this date
    if (range.days !== undefined) {
      return { first: Math.max(0, days.length - range.days), covered: days.length >= range.days };
    }
    if (range.months !== undefined) cutoff = monthsBefore(last, range.months);
    if (range.yearToDate) cutoff = isoDate(Number(last.slice(0, 4)) - 1, 12, 31);
    if (cutoff === null) return { first: 0, covered: true };
    let first = 0;
    while (first < days.length - 1 && days[first].date <= cutoff) first++;
    return { first, covered: days[0].date <= cutoff };
  }

  function effectiveScale() {
    return state.compared.length > 0 ? "percent" : state.scale;
  }

  function describe(covered) {
    const shown = days.length - start;
    const first = days[start].date;
    const last = days[days.length - 1].date;
    let text = shown + (shown === 1 ? " day" : " days") + " from " + first + " to " + last + ".";
    if (!covered) text += " The data does not reach back as far as " + state.range + " asks: this is all there is.";
    if (state.compared.length > 0) text += " Compared in percent with " + state.compared.join(", ") + ".";
    say(text);
    const scale = effectiveScale();
    container.setAttribute("aria-label", kSymbol + " chart, range " + state.range +
      (scale === "normal" ? "" : ", " + (scale === "log" ? "log scale" : "in percent")) +
      ", " + shown + " days to " + last);
  }

  // Puts the range's days into the visible series and the volume pane, and states what is drawn.
  function draw() {
    const range = rangeStart(state.range);
    start = range.first;
    if (cursor >= 0 && cursor < start) cursor = start;
    const type = state.type;
    candles.applyOptions({ visible: type === "candles" });
    line.applyOptions({ visible: type === "line" });
    candles.setData(type === "candles" ? candleData.slice(start) : []);
    line.setData(type === "line" ? lineData.slice(start) : []);
    const firstTime = lineData[start].time;
    for (const study of Object.keys(kAverages)) {
      const on = state.studies.has(study);
      if (!on && !averages[study]) continue;
      averageOf(study).applyOptions({ visible: on });
      averageOf(study).setData(on ? averageData[study].filter((point) => point.time >= firstTime) : []);
    }
    volume.setData(volumeData.slice(start));
    for (const symbol of state.compared) {
      const entry = compared.get(symbol);
      if (entry?.series) entry.series.setData(entry.points.filter((point) => point.time >= firstTime));
    }
    const scale = effectiveScale();
    const modes = { normal: LC.PriceScaleMode.Normal, log: LC.PriceScaleMode.Logarithmic, percent: LC.PriceScaleMode.Percentage };
    if (scale !== container.dataset.scale) chart.priceScale("right").applyOptions({ mode: modes[scale] });
    chart.timeScale().fitContent();

    container.dataset.bars = String(activeSeries().data().length);
    container.dataset.type = type;
    container.dataset.range = state.range;
    container.dataset.scale = scale;
    container.dataset.studies = Array.from(state.studies).sort().join(",");
    container.dataset.compared = state.compared.join(",");
    container.dataset.first = days[start].date;
    container.dataset.last = days[days.length - 1].date;
    for (const button of rangeButtons) button.setAttribute("aria-pressed", String(button.dataset.range === state.range));
    for (const button of studyButtons) button.setAttribute("aria-pressed", String(state.studies.has(button.dataset.study)));
    for (const button of scaleButtons) button.setAttribute("aria-pressed", String(button.dataset.scale === scale));
    typeButton.dataset.type = type;
    typeButton.textContent = type === "candles" ? "Show line" : "Show candles";
    describe(range.covered);
    showReadout(days[cursor >= 0 ? cursor : days.length - 1]);
    showTable(days.length - 1);
  }

  // ---- the address

  function readAddress() {
    const params = new URLSearchParams(location.search);
    state.range = Object.hasOwn(kRanges, params.get("range") || "") ? params.get("range") : "All";
    state.type = params.get("type") === "line" ? "line" : "candles";
    state.studies = new Set((params.get("sma") || "").split(",").map((n) => "sma" + n).filter((s) => Object.hasOwn(kAverages, s)));
    state.scale = ["log", "percent"].includes(params.get("scale")) ? params.get("scale") : "normal";
    const symbols = (params.get("compare") || "").split(",").filter((s) => s !== "" && s !== kSymbol);
    state.compared = Array.from(new Set(symbols)).slice(0, kMaxCompared);
  }

  function writeAddress(push) {
    const params = new URLSearchParams();
    if (state.range !== "All") params.set("range", state.range);
    if (state.type !== "candles") params.set("type", state.type);
    if (state.studies.size) params.set("sma", Array.from(state.studies, (s) => kAverages[s]).sort((a, b) => a - b).join(","));
    if (state.scale !== "normal") params.set("scale", state.scale);
    if (state.compared.length) params.set("compare", state.compared.join(","));
    const query = params.toString().replace(/%2C/g, ",");
    const address = location.pathname + (query ? "?" + query : "");
    if (address === location.pathname + location.search) return;
    if (push) history.pushState(null, "", address);
    else history.replaceState(null, "", address);
  }

  // ---- compared symbols

  function historyOf(symbol) {
    return fetch("/api/v1/history/" + encodeURIComponent(symbol)).then((response) => {
      if (!response.ok) throw new Error(symbol + ": HTTP " + response.status);
      return response.json();
    });
  }

  function showCompared() {
    const items = document.createDocumentFragment();
    state.compared.forEach((symbol, i) => {
      const item = document.createElement("li");
      item.className = "c" + (i + 1);
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = symbol + " \u00d7";
      button.setAttribute("aria-label", "Remove " + symbol + " from the comparison");
      button.addEventListener("click", () => removeCompared(symbol));
      item.appendChild(button);
      items.appendChild(item);
    });
    comparedList.replaceChildren(items);
    compareInput.disabled = state.compared.length >= kMaxCompared;
  }

  // Makes the series of every compared symbol (loading those not loaded yet), drops the others.
  async function syncCompared() {
    for (const [symbol, entry] of compared) {
      if (state.compared.includes(symbol)) continue;
      if (entry.series) chart.removeSeries(entry.series);
      compared.delete(symbol);
    }
    const onMain = new Set(lineData.map((point) => point.time));
    await Promise.all(state.compared.map(async (symbol) => {
      if (compared.has(symbol)) return;
      const entry = { series: null, points: [] };
      compared.set(symbol, entry);
      const rows = await historyOf(symbol);
      // Only the days the main symbol has, so that the time axis stays its own.
      entry.points = rows.map((d) => ({ time: timeOf(d.date), value: d.close })).filter((p) => onMain.has(p.time));
      entry.series = chart.addSeries(LC.LineSeries, { lineWidth: 2, priceFormat, title: symbol, crosshairMarkerVisible: false });
    }));
    paint();
    showCompared();
  }

  async function applyState() {
    try {
      await syncCompared();
    } catch (error) {
      const failed = state.compared.filter((symbol) => !compared.get(symbol)?.series);
      for (const symbol of failed) compared.delete(symbol);
      state.compared = state.compared.filter((symbol) => !failed.includes(symbol));
      showCompared();
      writeAddress(false);
      draw();
      say(status.textContent + " Could not compare: " + error.message + ".");
      return;
    }
    draw();
  }

  function removeCompared(symbol) {
    state.compared = state.compared.filter((s) => s !== symbol);
    writeAddress(false);
    applyState();
    compareInput.disabled = false;
    compareInput.focus();
  }

  compareForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    const symbol = await tickoraResolve(compareInput.value);
    if (symbol === null) {
      say("No symbol matches " + compareInput.value.trim() + ".");
      return;
    }
    compareInput.value = "";
    if (symbol === kSymbol || state.compared.includes(symbol) || state.compared.length >= kMaxCompared) return;
    state.compared.push(symbol);
    writeAddress(false);
    applyState();
  });
  tickoraSuggest(compareInput);

  // ---- the crosshair, from the pointer and from the keyboard

  chart.subscribeCrosshairMove((param) => {
    if (days.length === 0) return;
    const index = param.logical === undefined ? -1 : start + Math.round(param.logical);
    const onBar = param.time !== undefined && index >= start && index < days.length;
    showReadout(days[onBar ? index : cursor >= 0 ? cursor : days.length - 1]);
  });

  function announceDay(day) {
    announce.textContent = day.date + ": open " + price(day.open) + ", high " + price(day.high) + ", low " +
      price(day.low) + ", close " + price(day.close) + ", volume " + grouped(day.volume) + ".";
  }

  // Puts the crosshair on day `index`, scrolling it into view.
  function moveCursor(index) {
    cursor = Math.max(start, Math.min(days.length - 1, index));
    const timeScale = chart.timeScale();
    const visible = timeScale.getVisibleLogicalRange();
    const logical = cursor - start;
    if (visible !== null && (logical < visible.from || logical > visible.to)) {
      const width = visible.to - visible.from;
      const from = logical < visible.from ? logical - 0.5 : logical + 0.5 - width;
      timeScale.setVisibleLogicalRange({ from, to: from + width });
    }
    const day = days[cursor];
    chart.setCrosshairPosition(day.close, lineData[cursor].time, activeSeries());
    showReadout(day);
    announceDay(day);
    container.dataset.cursor = day.date;
  }

  // Narrows (factor < 1) or widens the days in view around the cursor, or the last day.
  function zoom(factor) {
    const timeScale = chart.timeScale();
    const visible = timeScale.getVisibleLogicalRange();
    if (visible === null) return;
    const shown = days.length - start;
    const width = Math.min(shown + 1, Math.max(5, (visible.to - visible.from) * factor));
    const centre = cursor >= 0 ? cursor - start : visible.to - (visible.to - visible.from) / 2;
    let from = centre - width / 2;
    from = Math.max(-0.5, Math.min(from, shown - 0.5 - width));
    timeScale.setVisibleLogicalRange({ from, to: from + width });
  }

  const kKeys = {
    ArrowLeft: () => moveCursor((cursor >= 0 ? cursor : days.length) - 1),
    ArrowRight: () => moveCursor((cursor >= 0 ? cursor : days.length - 2) + 1),
    Home: () => moveCursor(start),
    End: () => moveCursor(days.length - 1),
    "+": () => zoom(1 / 1.5),
    "=": () => zoom(1 / 1.5),
    "-": () => zoom(1.5),
    _: () => zoom(1.5),
  };
  container.addEventListener("keydown", (event) => {
    const action = kKeys[event.key];
    if (!action || days.length === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    action();
  });
  container.addEventListener("blur", () => {
    chart.clearCrosshairPosition();
    cursor = -1;
    delete container.dataset.cursor;
    if (days.length) showReadout(days[days.length - 1]);
  });

  // After a range change, a pan or a zoom: the number of bars in view (#chart data-visible), the
  // download links ask for the days in view, and the table follows the last day in view.
  let viewPending = 0;
  function followView() {
    viewPending = 0;
    const visible = chart.timeScale().getVisibleLogicalRange();
    if (visible === null || days.length === 0) return;
    const bars = activeSeries().barsInLogicalRange(visible);
    const shown = days.length - start;
    const hidden = bars === null ? 0 : Math.max(0, bars.barsBefore) + Math.max(0, bars.barsAfter);
    container.dataset.visible = String(Math.max(0, shown - hidden));
    const first = Math.max(start, start + Math.ceil(visible.from));
    const last = Math.min(days.length - 1, start + Math.floor(visible.to));
    if (last < start || first > last) return;
    showTable(last);
    for (const [format, link] of Object.entries(downloads)) {
      link.href = page.dataset.history + "?from=" + days[first].date + "&to=" + days[last].date + "&format=" + format;
    }
  }
  chart.timeScale().subscribeVisibleLogicalRangeChange(() => {
    if (viewPending === 0) viewPending = requestAnimationFrame(followView);
  });

  // ---- the controls

  function control(buttons, change, push) {
    for (const button of buttons) {
      button.addEventListener("click", () => {
        change(button);
        writeAddress(push);
        draw();
      });
    }
  }

  async function load() {
    days = await tickoraHistory;
    performance.mark("tickora-history-loaded");
    if (days.length === 0) {
      say("This symbol has no days.");
      return;
    }
    // The price scale shows as many decimals as the series' prices have, up to 8.
    let decimals = 2;
    let scale = 100;
    const off = (value) => Math.abs(value * scale - Math.round(value * scale)) > 1e-6;
    for (const d of days) {
      while (decimals < 8 && (off(d.open) || off(d.high) || off(d.low) || off(d.close))) {
        decimals++;
        scale *= 10;
      }
    }
    // Changed in place: the studies' lines, made later, take it too.
    priceFormat.precision = decimals;
    priceFormat.minMove = Number((10 ** -decimals).toFixed(decimals));
    candles.applyOptions({ priceFormat });
    line.applyOptions({ priceFormat });
    candleData = days.map((d) => ({ time: timeOf(d.date), open: d.open, high: d.high, low: d.low, close: d.close }));
    lineData = candleData.map((d) => ({ time: d.time, value: d.close }));
    paint();
    control(rangeButtons, (button) => { state.range = button.dataset.range; }, true);
    control([typeButton], () => { state.type = state.type === "candles" ? "line" : "candles"; }, false);
    control(studyButtons, (button) => {
      const study = button.dataset.study;
      if (!state.studies.delete(study)) state.studies.add(study);
    }, false);
    control(scaleButtons, (button) => { state.scale = state.scale === button.dataset.scale ? "normal" : button.dataset.scale; }, false);
    window.addEventListener("popstate", () => {
      readAddress();
      applyState();
    });
    document.addEventListener("tickora-theme", () => {
      paint();
      volume.setData(volumeData.slice(start));
    });
    readAddress();
    draw();
    performance.mark("tickora-chart-set");
    // The chart paints in the animation frame it asked for when given the data; this callback,
    // asked for later, runs in the same frame after that painting.
    requestAnimationFrame(() => {
      performance.mark("tickora-chart-drawn");
      container.dataset.drawn = "true";
    });
    if (state.compared.length) applyState();
  }

  load().catch((error) => say("The history could not be loaded or drawn: " + error.message));
});
