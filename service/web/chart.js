// The chart page: loads the symbol's whole history once from /api/v1/history and draws it with
// TradingView's Lightweight Charts: candlesticks (or a line of closes) over a volume histogram.
// The range buttons choose the days ending at the last one; the readout shows the day under the
// crosshair as text; the table below shows the last 20 days of what the chart shows.
//
// For tests and people alike the page states what it draws: #chart carries data-bars (the bars
// the chart holds), data-type, data-first and data-last, #status says the same in words, and the
// performance mark "tickora-chart-drawn" is set once the first drawing is on the canvas.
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
  const container = document.getElementById("chart");
  const status = document.getElementById("status");
  const typeButton = document.getElementById("chart-type");
  const rangeButtons = Array.from(document.querySelectorAll("[data-range]"));
  const tableBody = document.querySelector("#days tbody");
  const readout = {};
  for (const cell of document.querySelectorAll("#readout [data-field]")) readout[cell.dataset.field] = cell;

  const kTableDays = 20;
  const kMonths = { "1M": 1, "3M": 3, "1Y": 12, "5Y": 60 };
  const kUp = "#047857";
  const kDown = "#b91c1c";
  const LC = window.LightweightCharts;

  let days = [];  // oldest first: {date, open, high, low, close, adj_close, volume}
  let candleData = [];
  let lineData = [];
  let volumeData = [];
  let start = 0;  // index in `days` of the first day of the range
  let type = "candles";

  function say(text) {
    status.textContent = text;
  }

  if (!LC) {
    say("The chart library did not load.");
    return;
  }

  // The chart takes its size from the container now, so that the first fit is made at the final
  // width, and follows it when the window changes.
  const chart = LC.createChart(container, {
    width: container.clientWidth,
    height: container.clientHeight,
    layout: {
      attributionLogo: false,  // its inline style is refused by the page's policy; the footer credits it
      textColor: "#1f2937",
      fontFamily: "system-ui, sans-serif",
    },
    grid: { vertLines: { color: "#f3f4f6" }, horzLines: { color: "#f3f4f6" } },
    crosshair: { mode: LC.CrosshairMode.Normal },
    // Thin enough that "All" fits 40 years of days into the width.
    timeScale: { borderColor: "#e5e7eb", minBarSpacing: 0.01 },
    rightPriceScale: { borderColor: "#e5e7eb" },
  });
  const priceFormat = { type: "price", precision: 2, minMove: 0.01 };  // until the days tell
  const candles = chart.addSeries(LC.CandlestickSeries, {
    upColor: kUp,
    downColor: kDown,
    borderVisible: false,
    wickUpColor: kUp,
    wickDownColor: kDown,
    priceFormat,
  });
  const line = chart.addSeries(LC.LineSeries, { color: "#1d4ed8", lineWidth: 2, visible: false, priceFormat });
  const volume = chart.addSeries(LC.HistogramSeries, { priceFormat: { type: "volume" }, color: "#9ca3af" }, 1);
  chart.panes()[1].setHeight(96);
  new ResizeObserver(() => chart.resize(container.clientWidth, container.clientHeight)).observe(container);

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

  // The table: the last 20 days up to index `last` of `days`, oldest first.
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
    return type === "candles" ? candles : line;
  }

  // Puts the range's days into the visible series and the volume pane, and states what is drawn.
  function draw() {
    const shown = days.length - start;
    candles.applyOptions({ visible: type === "candles" });
    line.applyOptions({ visible: type === "line" });
    candles.setData(type === "candles" ? candleData.slice(start) : []);
    line.setData(type === "line" ? lineData.slice(start) : []);
    volume.setData(volumeData.slice(start));
    chart.timeScale().fitContent();
    const first = days[start].date;
    const last = days[days.length - 1].date;
    container.dataset.bars = String(activeSeries().data().length);
    container.dataset.type = type;
    container.dataset.first = first;
    container.dataset.last = last;
    say(shown + (shown === 1 ? " day" : " days") + " from " + first + " to " + last + ".");
    showReadout(days[days.length - 1]);
    showTable(days.length - 1);
  }

  function chooseRange(name) {
    const months = kMonths[name];
    start = 0;
    if (months !== undefined) {
      const cutoff = monthsBefore(days[days.length - 1].date, months);
      while (start < days.length - 1 && days[start].date <= cutoff) start++;
    }
    for (const button of rangeButtons) button.setAttribute("aria-pressed", String(button.dataset.range === name));
    draw();
  }

  function switchType() {
    type = type === "candles" ? "line" : "candles";
    typeButton.dataset.type = type;
    typeButton.textContent = type === "candles" ? "Show line" : "Show candles";
    draw();
  }

  chart.subscribeCrosshairMove((param) => {
    if (days.length === 0) return;
    const index = param.logical === undefined ? -1 : start + Math.round(param.logical);
    const onBar = param.time !== undefined && index >= start && index < days.length;
    showReadout(days[onBar ? index : days.length - 1]);
  });

  // After a range change, a pan or a zoom: the number of bars in view (#chart data-visible), and
  // the table follows the last day in view.
  let viewPending = 0;
  function followView() {
    viewPending = 0;
    const visible = chart.timeScale().getVisibleLogicalRange();
    if (visible === null || days.length === 0) return;
    const bars = activeSeries().barsInLogicalRange(visible);
    const shown = days.length - start;
    const hidden = bars === null ? 0 : Math.max(0, bars.barsBefore) + Math.max(0, bars.barsAfter);
    container.dataset.visible = String(Math.max(0, shown - hidden));
    const last = Math.min(days.length - 1, start + Math.floor(visible.to));
    if (last >= start) showTable(last);
  }
  chart.timeScale().subscribeVisibleLogicalRangeChange(() => {
    if (viewPending === 0) viewPending = requestAnimationFrame(followView);
  });

  async function load() {
    days = await tickoraHistory;
    performance.mark("tickora-history-loaded");
    if (days.length === 0) {
      say("This symbol has no days.");
      return;
    }
    // The price scale shows as many decimals as the series' prices have, up to 8.
    let decimals = 2;
    for (const d of days) {
      for (const value of [d.open, d.high, d.low, d.close]) {
        while (decimals < 8 && Math.abs(value * 10 ** decimals - Math.round(value * 10 ** decimals)) > 1e-6) decimals++;
      }
    }
    const priceFormat = { type: "price", precision: decimals, minMove: Number((10 ** -decimals).toFixed(decimals)) };
    candles.applyOptions({ priceFormat });
    line.applyOptions({ priceFormat });
    candleData = days.map((d) => ({ time: timeOf(d.date), open: d.open, high: d.high, low: d.low, close: d.close }));
    lineData = candleData.map((d) => ({ time: d.time, value: d.close }));
    volumeData = days.map((d, i) => ({
      time: candleData[i].time,
      value: d.volume,
      color: d.close >= d.open ? "rgba(4, 120, 87, 0.45)" : "rgba(185, 28, 28, 0.45)",
    }));
    for (const button of rangeButtons) button.addEventListener("click", () => chooseRange(button.dataset.range));
    typeButton.addEventListener("click", switchType);
    chooseRange("All");
    performance.mark("tickora-chart-set");
    // The chart paints in the animation frame it asked for when given the data; this callback,
    // asked for later, runs in the same frame after that painting.
    requestAnimationFrame(() => {
      performance.mark("tickora-chart-drawn");
      container.dataset.drawn = "true";
    });
  }

  load().catch((error) => say("The history could not be loaded or drawn: " + error.message));
});
