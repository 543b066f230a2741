// Classifies a handful of generated 224 × 224 pictures with the nsfwjs package itself (TensorFlow.js
// on its pure-JavaScript CPU backend) and with ONNX Runtime on the imported model, and prints how
// far the five class probabilities and the grouped probability (Porn + Hentai) differ.
//
//   node compare.js PROBE_ONNX
//
// PROBE_ONNX is the imported model with the last dense layer's raw scores as a second output.
// Exits non-zero when any difference exceeds the tolerance.
"use strict";

const tf = require("@tensorflow/tfjs");
const nsfwjs = require("nsfwjs");
const ort = require("onnxruntime-node");

const SIDE = 224;
const TOLERANCE = 1e-4;
const CLASSES = ["Drawing", "Hentai", "Neutral", "Porn", "Sexy"];
const HIDE = [1, 3];

// Deterministic noise, so every run sees the same pictures.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function picture(fill) {
  const rgb = new Uint8Array(SIDE * SIDE * 3);
  for (let y = 0; y < SIDE; ++y) {
    for (let x = 0; x < SIDE; ++x) {
      const [r, g, b] = fill(x, y);
      const i = (y * SIDE + x) * 3;
      rgb[i] = r;
      rgb[i + 1] = g;
      rgb[i + 2] = b;
    }
  }
  return rgb;
}

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));

function pictures() {
  const noise = rng(7);
  const grain = rng(11);
  const skin = [224, 172, 140];
  return {
    "black": picture(() => [0, 0, 0]),
    "white": picture(() => [255, 255, 255]),
    "flat blue": picture(() => [30, 60, 200]),
    "gradient": picture((x, y) => [clamp(x * 255 / 223), clamp(y * 255 / 223), 128]),
    "noise": picture(() => [clamp(noise() * 255), clamp(noise() * 255), clamp(noise() * 255)]),
    "skin blob": picture((x, y) => {
      const d = ((x - 112) / 80) ** 2 + ((y - 120) / 95) ** 2;
      return d < 1 ? skin.map((c) => clamp(c - 40 * d)) : [40, 40, 60];
    }),
    "skin with grain": picture(() => skin.map((c) => clamp(c + (grain() - 0.5) * 30))),
    "stripes": picture((x) => ((x >> 4) & 1 ? [250, 250, 250] : [20, 20, 20])),
    // Fine grain on green, which the package's model scores high: the figures must agree there too.
    "grass grain": picture(() => {
      const n = (grain() - 0.5) * 10;
      return [clamp(50 + n), clamp(140 + n), clamp(40 + n / 2)];
    }),
  };
}

// The classifier's input: planar RGB, 0..1 mapped to -1..1 as the program maps its crops.
function modelInput(rgb) {
  const plane = SIDE * SIDE;
  const out = new Float32Array(3 * plane);
  for (let i = 0; i < plane; ++i) {
    for (let c = 0; c < 3; ++c) out[c * plane + i] = 2 * Math.fround(rgb[i * 3 + c] / 255) - 1;
  }
  return out;
}

function softmax(z) {
  const m = Math.max(...z);
  const e = z.map((v) => Math.exp(v - m));
  const s = e.reduce((a, b) => a + b, 0);
  return e.map((v) => v / s);
}

async function main() {
  const probe = process.argv[2];
  if (!probe) {
    console.error("usage: compare.js PROBE_ONNX");
    process.exit(2);
  }
  await tf.setBackend("cpu");
  const reference = await nsfwjs.load("MobileNetV2");
  const session = await ort.InferenceSession.create(probe);
  const [logitsName, scoresName] = session.outputNames;

  let worst = 0;
  console.log(`backend ${tf.getBackend()}, onnxruntime-node ${ort.env.versions.common}`);
  console.log("picture          | reference P(hide) | imported P(hide) | max |Δ| of 5 classes | |Δ| P(hide)");
  for (const [name, rgb] of Object.entries(pictures())) {
    const image = tf.tensor3d(rgb, [SIDE, SIDE, 3], "int32");
    const expected = Array.from(await reference.infer(image).data());
    image.dispose();

    const feeds = { pixel_values: new ort.Tensor("float32", modelInput(rgb), [1, 3, SIDE, SIDE]) };
    const result = await session.run(feeds);
    const got = softmax(Array.from(result[scoresName].data));
    const [l0, l1] = result[logitsName].data;
    const grouped = softmax([l0, l1])[1];

    const refHide = HIDE.reduce((a, i) => a + expected[i], 0);
    const classDiff = Math.max(...expected.map((p, i) => Math.abs(p - got[i])));
    const hideDiff = Math.abs(refHide - grouped);
    worst = Math.max(worst, classDiff, hideDiff);
    console.log(`${name.padEnd(16)} | ${refHide.toExponential(6).padStart(17)} | ` +
                `${grouped.toExponential(6).padStart(16)} | ${classDiff.toExponential(2).padStart(22)} | ` +
                `${hideDiff.toExponential(2)}`);
    console.log(`${"".padEnd(16)}   reference ${CLASSES.map((c, i) => `${c} ${expected[i].toFixed(5)}`).join(", ")}`);
  }
  console.log(`largest difference ${worst.toExponential(2)} (tolerance ${TOLERANCE})`);
  if (!(worst <= TOLERANCE)) process.exit(1);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
