// Reads the MobileNetV2 layers model that the nsfwjs package embeds in its JavaScript modules and
// writes it out as plain files: the topology with its weight manifest as JSON, and the weight
// shards decoded from base64 and joined in manifest order.
//
//   node read-layers-model.js PACKAGE_DIR TOPOLOGY_JSON WEIGHTS_BIN
"use strict";

const fs = require("fs");
const path = require("path");

const [packageDir, topologyOut, weightsOut] = process.argv.slice(2);
if (!packageDir || !topologyOut || !weightsOut) {
  console.error("usage: read-layers-model.js PACKAGE_DIR TOPOLOGY_JSON WEIGHTS_BIN");
  process.exit(2);
}

const modelDir = path.join(packageDir, "dist", "models", "mobilenet_v2");
const model = require(path.join(modelDir, "model.min.js"));
if (!model || !model.modelTopology || !Array.isArray(model.weightsManifest)) {
  console.error(`${modelDir}/model.min.js does not export a layers model`);
  process.exit(1);
}

// Each shard module exports the base64 text of one weight file ("group1-shard1of1" is read from
// "group1-shard1of1.min.js"); the package's own loader joins them in the manifest's order.
const shards = [];
for (const group of model.weightsManifest) {
  for (const shard of group.paths) {
    const text = require(path.join(modelDir, `${shard}.min.js`));
    if (typeof text !== "string") {
      console.error(`${shard}.min.js does not export base64 text`);
      process.exit(1);
    }
    shards.push(Buffer.from(text, "base64"));
  }
}

fs.writeFileSync(topologyOut, JSON.stringify({
  modelTopology: model.modelTopology,
  weightsManifest: model.weightsManifest,
}));
fs.writeFileSync(weightsOut, Buffer.concat(shards));
