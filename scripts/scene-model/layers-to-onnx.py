"""Builds the scene classifier's ONNX model from a Keras layers model in the form the nsfwjs
package ships (topology JSON with weight manifest, weight bytes joined in manifest order).

    /usr/bin/python3 layers-to-onnx.py TOPOLOGY_JSON WEIGHTS_BIN LICENSE OUTPUT_ONNX

The model the program loads:
  input  "pixel_values" [batch_size, num_channels, height, width], planar RGB in -1..1;
  output "logits" [batch_size, 2]: (log(1 - p), log(p)) with p = P(Porn) + P(Hentai), so that the
         softmax of the pair gives p exactly. Sexy counts as content to keep.

Inside the graph the -1..1 input becomes the 0..1 pixels the package feeds its model (it divides
bytes by 255), and the Keras layers run in NCHW order. Batch normalisation stays a node of its own:
ONNX Runtime fuses it into the convolution when it builds the session, and nothing here folds
weights by hand.
"""

import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
INPUT = "pixel_values"
OUTPUT = "logits"
SIDE = 224

# The package's class order (Drawing, Hentai, Neutral, Porn, Sexy) and the two groups the program
# reads: class 1 is content to hide.
CLASSES = ["Drawing", "Hentai", "Neutral", "Porn", "Sexy"]
HIDE = [1, 3]
KEEP = [0, 2, 4]


def fail(message):
    sys.exit(f"import-scene-model: {message}")


# --- weights --------------------------------------------------------------------------------

def read_weights(manifest, data):
    """Every weight of the manifest as a float32 array, dequantised the way the package's loader
    does it (value = q * scale + min, computed in double and stored as float32)."""
    weights = {}
    offset = 0
    for group in manifest:
        for spec in group["weights"]:
            shape = spec["shape"]
            count = int(np.prod(shape)) if shape else 1
            quant = spec.get("quantization")
            if spec["dtype"] != "float32":
                fail(f"weight {spec['name']} has dtype {spec['dtype']}, only float32 is known")
            if quant is None:
                size = 4 * count
                values = np.frombuffer(data, np.float32, count, offset)
            elif quant["dtype"] in ("uint8", "uint16"):
                qtype = np.uint8 if quant["dtype"] == "uint8" else np.uint16
                size = np.dtype(qtype).itemsize * count
                raw = np.frombuffer(data, qtype, count, offset).astype(np.float64)
                values = (raw * quant["scale"] + quant["min"]).astype(np.float32)
            elif quant["dtype"] == "float16":
                size = 2 * count
                values = np.frombuffer(data, np.float16, count, offset).astype(np.float32)
            else:
                fail(f"weight {spec['name']} has unknown quantisation {quant['dtype']}")
            if offset + size > len(data):
                fail(f"weight data ends inside {spec['name']}")
            weights[spec["name"]] = values.reshape(shape)
            offset += size
    if offset != len(data):
        fail(f"{len(data) - offset} bytes of weight data belong to no weight")
    return weights


# --- graph building -------------------------------------------------------------------------

class Graph:
    def __init__(self, weights):
        self.weights = weights
        self.used = set()
        self.nodes = []
        self.initializers = []

    def weight(self, layer, name):
        key = f"{layer}/{name}"
        if key not in self.weights:
            fail(f"layer {layer} has no weight {name}")
        self.used.add(key)
        return self.weights[key]

    def const(self, name, array):
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(self, op, inputs, output, **attrs):
        self.nodes.append(helper.make_node(op, inputs, [output], name=output, **attrs))
        return output


def same_pads(size, kernel, stride, dilation):
    """TensorFlow's "same" padding for one spatial axis: (before, after, output size)."""
    out = -(-size // stride)
    total = max((out - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2, out


def conv_geometry(cfg, shape):
    """Pads and output (H, W) of a Conv2D or DepthwiseConv2D on an input of spatial size `shape`."""
    if cfg.get("data_format", "channels_last") != "channels_last":
        fail(f"layer {cfg['name']}: data format {cfg['data_format']}")
    kh, kw = cfg["kernel_size"]
    sh, sw = cfg["strides"]
    dh, dw = cfg.get("dilation_rate", [1, 1])
    h, w = shape
    if cfg["padding"] == "valid":
        pads = [0, 0, 0, 0]
        out = ((h - (kh - 1) * dh - 1) // sh + 1, (w - (kw - 1) * dw - 1) // sw + 1)
    elif cfg["padding"] == "same":
        top, bottom, oh = same_pads(h, kh, sh, dh)
        left, right, ow = same_pads(w, kw, sw, dw)
        pads = [top, left, bottom, right]
        out = (oh, ow)
    else:
        fail(f"layer {cfg['name']}: padding {cfg['padding']}")
    attrs = dict(kernel_shape=[kh, kw], strides=[sh, sw], dilations=[dh, dw], pads=pads)
    return attrs, out


def activation(g, name, kind, x):
    if kind == "linear":
        return x
    if kind == "relu":
        return g.node("Relu", [x], f"{name}/relu")
    if kind == "relu6":
        return g.node("Clip", [x, g.const(f"{name}/zero", np.float32(0)),
                               g.const(f"{name}/six", np.float32(6))], f"{name}/relu6")
    if kind == "softmax":
        return g.node("Softmax", [x], f"{name}/softmax", axis=-1)
    fail(f"layer {name}: activation {kind}")


def convert_layer(g, layer, inputs, shapes):
    """Adds one Keras layer; returns its output tensor and spatial shape (None once flat)."""
    kind = layer["class_name"]
    cfg = layer["config"]
    name = layer["name"]
    x = inputs[0]
    shape = shapes[0]

    if kind == "ZeroPadding2D":
        (top, bottom), (left, right) = cfg["padding"]
        pads = g.const(f"{name}/pads", np.array([0, 0, top, left, 0, 0, bottom, right], np.int64))
        out = g.node("Pad", [x, pads], name, mode="constant")
        return out, (shape[0] + top + bottom, shape[1] + left + right)

    if kind == "Conv2D":
        attrs, out_shape = conv_geometry(cfg, shape)
        kernel = g.weight(name, "kernel")  # [kh, kw, in, out]
        w = g.const(f"{name}/W", np.ascontiguousarray(kernel.transpose(3, 2, 0, 1)))
        args = [x, w]
        if cfg.get("use_bias", True):
            args.append(g.const(f"{name}/B", g.weight(name, "bias")))
        y = g.node("Conv", args, name, **attrs)
        return activation(g, name, cfg.get("activation", "linear"), y), out_shape

    if kind == "DepthwiseConv2D":
        attrs, out_shape = conv_geometry(cfg, shape)
        kernel = g.weight(name, "depthwise_kernel")  # [kh, kw, in, multiplier]
        kh, kw, channels, mult = kernel.shape
        # Output channel c * multiplier + m of Keras is group c's filter m: the same order ONNX
        # gives a grouped convolution's outputs.
        w = kernel.reshape(kh, kw, channels * mult).transpose(2, 0, 1)[:, None, :, :]
        args = [x, g.const(f"{name}/W", np.ascontiguousarray(w))]
        if cfg.get("use_bias", True):
            args.append(g.const(f"{name}/B", g.weight(name, "bias")))
        y = g.node("Conv", args, name, group=channels, **attrs)
        return activation(g, name, cfg.get("activation", "linear"), y), out_shape

    if kind == "BatchNormalization":
        if cfg["axis"] not in (-1, 3, [3], [-1]):
            fail(f"layer {name}: normalisation over axis {cfg['axis']}")
        mean = g.weight(name, "moving_mean")
        var = g.weight(name, "moving_variance")
        gamma = g.weight(name, "gamma") if cfg.get("scale", True) else np.ones_like(mean)
        beta = g.weight(name, "beta") if cfg.get("center", True) else np.zeros_like(mean)
        args = [x] + [g.const(f"{name}/{p}", v) for p, v in
                      (("scale", gamma), ("bias", beta), ("mean", mean), ("var", var))]
        return g.node("BatchNormalization", args, name, epsilon=float(cfg["epsilon"])), shape

    if kind == "ReLU":
        if cfg.get("negative_slope", 0) != 0 or cfg.get("threshold", 0) != 0:
            fail(f"layer {name}: leaky or thresholded ReLU")
        if cfg.get("max_value") is None:
            return g.node("Relu", [x], name), shape
        return g.node("Clip", [x, g.const(f"{name}/zero", np.float32(0)),
                               g.const(f"{name}/max", np.float32(cfg["max_value"]))], name), shape

    if kind == "Activation":
        return activation(g, name, cfg["activation"], x), shape

    if kind == "Add":
        if len(set(shapes)) != 1:
            fail(f"layer {name}: adds tensors of different shapes {shapes}")
        y = inputs[0]
        for i, other in enumerate(inputs[1:]):
            y = g.node("Add", [y, other], name if i == len(inputs) - 2 else f"{name}/{i}")
        return y, shape

    if kind in ("AveragePooling2D", "MaxPooling2D"):
        if cfg["padding"] != "valid":
            fail(f"layer {name}: pooling with padding {cfg['padding']}")
        ph, pw = cfg["pool_size"]
        sh, sw = cfg["strides"] or cfg["pool_size"]
        op = "AveragePool" if kind == "AveragePooling2D" else "MaxPool"
        y = g.node(op, [x], name, kernel_shape=[ph, pw], strides=[sh, sw])
        return y, ((shape[0] - ph) // sh + 1, (shape[1] - pw) // sw + 1)

    if kind == "GlobalAveragePooling2D":
        y = g.node("GlobalAveragePool", [x], f"{name}/pool")
        return g.node("Flatten", [y], name, axis=1), None

    if kind == "Flatten":
        # Keras flattens channels-last: move the channels back to the end first, so the following
        # dense weights meet the values in their order whatever the spatial size.
        y = g.node("Transpose", [x], f"{name}/nhwc", perm=[0, 2, 3, 1])
        return g.node("Flatten", [y], name, axis=1), None

    if kind == "Dense":
        if shape is not None:
            fail(f"layer {name}: dense layer on a 4-D tensor")
        args = [x, g.const(f"{name}/W", g.weight(name, "kernel"))]  # [in, out]
        if cfg.get("use_bias", True):
            args.append(g.const(f"{name}/B", g.weight(name, "bias")))
        y = g.node("Gemm", args, name)
        return y, None  # activation applied by the caller (the last one is kept raw)

    if kind == "Dropout":
        return x, shape  # inference: identity

    fail(f"layer {name}: unknown layer type {kind}")


def logsumexp(g, x, indices, name):
    """log(sum(exp(x[:, indices]))) per row, computed from the row's maximum so it neither
    overflows nor becomes -inf."""
    picked = g.node("Gather", [x, g.const(f"{name}/idx", np.array(indices, np.int64))],
                    f"{name}/picked", axis=1)
    return logsumexp_of(g, picked, name)


def logsumexp_of(g, x, name):
    m = g.node("ReduceMax", [x], f"{name}/max", axes=[1], keepdims=1)
    shifted = g.node("Sub", [x, m], f"{name}/shifted")
    e = g.node("Exp", [shifted], f"{name}/exp")
    s = g.node("ReduceSum", [e, g.const(f"{name}/axes", np.array([1], np.int64))], f"{name}/sum",
               keepdims=1)
    return g.node("Add", [m, g.node("Log", [s], f"{name}/log")], name)


def build(topology, weights, license_text):
    mc = topology["modelTopology"]
    mc = mc.get("model_config", mc)
    config = mc["config"]
    layers = config["layers"]
    if len(config["input_layers"]) != 1 or len(config["output_layers"]) != 1:
        fail("the model must have one input and one output")
    input_layer = config["input_layers"][0][0]
    output_layer = config["output_layers"][0][0]

    g = Graph(weights)
    # -1..1 → 0..1, the pixels / 255 the package feeds its model.
    half = g.const("input/half", np.float32(0.5))
    x = g.node("Mul", [INPUT, half], "input/scaled")
    x = g.node("Add", [x, half], "input/pixels")

    tensors = {}
    pending = list(layers)
    while pending:
        progressed = False
        for layer in list(pending):
            name = layer["name"]
            if layer["class_name"] == "InputLayer":
                shape = layer["config"]["batch_input_shape"]
                if shape[1:] != [SIDE, SIDE, 3]:
                    fail(f"input shape {shape}, expected [None, {SIDE}, {SIDE}, 3]")
                tensors[name] = (x, (SIDE, SIDE))
            else:
                if len(layer["inbound_nodes"]) != 1:
                    fail(f"layer {name} is used {len(layer['inbound_nodes'])} times")
                sources = [inbound[0] for inbound in layer["inbound_nodes"][0]]
                if not all(s in tensors for s in sources):
                    continue
                ins = [tensors[s][0] for s in sources]
                shapes = [tensors[s][1] for s in sources]
                out, shape = convert_layer(g, layer, ins, shapes)
                if layer["class_name"] == "Dense" and name != output_layer:
                    out = activation(g, name, layer["config"].get("activation", "linear"), out)
                tensors[name] = (out, shape)
            pending.remove(layer)
            progressed = True
        if not progressed:
            fail("the layers do not form a graph: " + ", ".join(l["name"] for l in pending))
    if input_layer not in tensors or output_layer not in tensors:
        fail("input or output layer missing")

    out_layer = next(l for l in layers if l["name"] == output_layer)
    if out_layer["class_name"] != "Dense" or out_layer["config"]["activation"] != "softmax" \
            or out_layer["config"]["units"] != len(CLASSES):
        fail(f"the last layer must be a dense softmax over {len(CLASSES)} classes")
    unused = set(weights) - g.used
    if unused:
        fail("weights no layer reads: " + ", ".join(sorted(unused)))

    # The output layer's raw scores z; its softmax is what the package reports. Grouped:
    # l_hide = lse(z[HIDE]) - lse(z), l_keep = lse(z[KEEP]) - lse(z).
    z = tensors[output_layer][0]
    hide = logsumexp(g, z, HIDE, "group/hide")
    keep = logsumexp(g, z, KEEP, "group/keep")
    both = g.node("Concat", [keep, hide], "group/both", axis=1)
    total = logsumexp_of(g, both, "group/total")
    g.node("Sub", [both, total], OUTPUT)

    graph = helper.make_graph(
        g.nodes, "nsfwjs_mobilenet_v2",
        [helper.make_tensor_value_info(INPUT, TensorProto.FLOAT,
                                       ["batch_size", "num_channels", "height", "width"])],
        [helper.make_tensor_value_info(OUTPUT, TensorProto.FLOAT, ["batch_size", 2])],
        g.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="kestrovane-import-scene-model")
    model.ir_version = 8
    model.doc_string = ("nsfwjs 4.4.0 MobileNetV2 (MIT). Output: log-probabilities of "
                        "(other, Porn + Hentai).")
    helper.set_model_props(model, {"source": "npm nsfwjs@4.4.0 dist/models/mobilenet_v2",
                                   "license": license_text})
    return model


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: layers-to-onnx.py TOPOLOGY_JSON WEIGHTS_BIN LICENSE OUTPUT_ONNX")
    with open(sys.argv[1], encoding="utf-8") as f:
        topology = json.load(f)
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    with open(sys.argv[3], encoding="utf-8") as f:
        license_text = f.read()
    weights = read_weights(topology["weightsManifest"], data)
    model = build(topology, weights, license_text)
    onnx.checker.check_model(model, full_check=True)
    onnx.save(model, sys.argv[4])


if __name__ == "__main__":
    main()
