#!/usr/bin/python3
"""Generates the small ONNX models the detection tests run: they have the input and output layout
of the real models but answer to things a test can draw (a colour) or set directly (raw values).

Usage: gen-test-models.py OUTPUT_FOLDER   (needs Debian's python3-onnx)
"""

import os
import sys

import onnx
from onnx import TensorProto, helper

OPSET = 13
FLOAT = TensorProto.FLOAT
INT64 = TensorProto.INT64


def const(name, values, dims=None, dtype=INT64):
    if dims is None:
        dims = [len(values)]
    return helper.make_node("Constant", [], [name],
                            value=helper.make_tensor(name + "_value", dtype, dims, values))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="kestrovane-test-models")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def detector_input():
    return helper.make_tensor_value_info("images", FLOAT, [1, 3, "height", "width"])


def magenta_detector(path, classes=18, hit_class=3, slow=False):
    """Body-part detector layout: [1, 3, H, W] in 0..1 -> [1, 4 + C, N] with one anchor per 32 x 32
    cell (N = H/32 * W/32, row by row). Each anchor's box is its cell; the score of `hit_class` is the
    share of pure magenta pixels in the cell (red and blue high, green low), every other class 0."""
    nodes = [
        const("idx_r", [0]), const("idx_g", [1]), const("idx_b", [2]),
        helper.make_node("Gather", ["images", "idx_r"], ["r"], axis=1),
        helper.make_node("Gather", ["images", "idx_g"], ["g"], axis=1),
        helper.make_node("Gather", ["images", "idx_b"], ["b"], axis=1),
        const("one", [1.0], [], FLOAT),
        helper.make_node("Sub", ["one", "g"], ["not_g"]),
        helper.make_node("Mul", ["r", "b"], ["rb"]),
        helper.make_node("Mul", ["rb", "not_g"], ["m"]),  # [1, 1, H, W]
        helper.make_node("AveragePool", ["m"], ["cells"], kernel_shape=[32, 32], strides=[32, 32]),
        helper.make_node("Shape", ["cells"], ["cshape"]),
        const("i2", [2]), const("i3", [3]),
        helper.make_node("Gather", ["cshape", "i2"], ["gh1"], axis=0),
        helper.make_node("Gather", ["cshape", "i3"], ["gw1"], axis=0),
        const("zero_i", [0], []), const("one_i", [1], []),
        helper.make_node("Squeeze", ["gh1"], ["gh"]),
        helper.make_node("Squeeze", ["gw1"], ["gw"]),
        helper.make_node("Range", ["zero_i", "gh", "one_i"], ["ys_i"]),
        helper.make_node("Range", ["zero_i", "gw", "one_i"], ["xs_i"]),
        helper.make_node("Cast", ["ys_i"], ["ys_f"], to=FLOAT),
        helper.make_node("Cast", ["xs_i"], ["xs_f"], to=FLOAT),
        const("half", [0.5], [], FLOAT), const("stride", [32.0], [], FLOAT),
        helper.make_node("Add", ["ys_f", "half"], ["ys_h"]),
        helper.make_node("Add", ["xs_f", "half"], ["xs_h"]),
        helper.make_node("Mul", ["ys_h", "stride"], ["ys"]),
        helper.make_node("Mul", ["xs_h", "stride"], ["xs"]),
        const("col", [-1, 1]), const("row", [1, -1]),
        helper.make_node("Reshape", ["ys", "col"], ["ys_col"]),  # [gh, 1]
        helper.make_node("Reshape", ["xs", "row"], ["xs_row"]),  # [1, gw]
        helper.make_node("Concat", ["gh1", "gw1"], ["grid"], axis=0),
        helper.make_node("Expand", ["ys_col", "grid"], ["cy_g"]),
        helper.make_node("Expand", ["xs_row", "grid"], ["cx_g"]),
        const("flat", [1, -1]),
        helper.make_node("Reshape", ["cx_g", "flat"], ["cx"]),
        helper.make_node("Reshape", ["cy_g", "flat"], ["cy"]),
        helper.make_node("Reshape", ["cells", "flat"], ["score"]),
        const("zero_f", [0.0], [], FLOAT),
        helper.make_node("Mul", ["score", "zero_f"], ["zeros"]),
        helper.make_node("Add", ["zeros", "stride"], ["size"]),
    ]
    rows = ["cx", "cy", "size", "size"] + ["score" if c == hit_class else "zeros" for c in range(classes)]
    nodes += [
        helper.make_node("Concat", rows, ["stacked"], axis=0),  # [4 + C, N]
        helper.make_node("Unsqueeze", ["stacked", "axes0"], ["output0"]),
    ]
    nodes.insert(0, const("axes0", [0]))
    if slow:
        # A wide convolution over the whole input whose sum is added with weight zero: the answers
        # stay those of the fast model, the inference takes several frame periods.
        weight = helper.make_tensor("slow_w", FLOAT, [16, 3, 9, 9], [0.001] * (16 * 3 * 81))
        nodes += [
            helper.make_node("Constant", [], ["w1"], value=weight),
            helper.make_node("Conv", ["images", "w1"], ["c1"], pads=[4, 4, 4, 4]),
            helper.make_node("ReduceSum", ["c1"], ["c_sum"], keepdims=0),
            helper.make_node("Mul", ["c_sum", "zero_f"], ["c_zero"]),
        ]
        for n in nodes:
            if n.output and n.output[0] == "output0":
                n.output[0] = "output0_fast"
        nodes.append(helper.make_node("Add", ["output0_fast", "c_zero"], ["output0"]))
    out = helper.make_tensor_value_info("output0", FLOAT, [1, 4 + classes, "anchors"])
    save(helper.make_graph(nodes, "magenta_detector", [detector_input()], [out]), path)


def raw_detector(path, shape):
    """The input's values, reshaped to `shape`: a test writes the raw output it wants decoded into
    the picture it feeds."""
    nodes = [const("shape", shape), helper.make_node("Reshape", ["images", "shape"], ["output0"])]
    dims = ["d%d" % i for i in range(len(shape))]
    out = helper.make_tensor_value_info("output0", FLOAT, dims)
    save(helper.make_graph(nodes, "raw_detector", [detector_input()], [out]), path)


def scene_input():
    return helper.make_tensor_value_info("pixel_values", FLOAT,
                                         ["batch_size", "num_channels", "height", "width"])


def scene_magenta(path):
    """Scene classifier layout: [B, 3, 224, 224] in -1..1 -> [B, 2] logits; class 1 for a crop of
    pure magenta (logit1 = 10 * (mean(r - g + b) / 3 - 0.5), logit0 = 0)."""
    nodes = [
        const("axes", [2, 3]),
        helper.make_node("ReduceMean", ["pixel_values"], ["means"], axes=[2, 3], keepdims=0),  # [B, 3]
        const("w", [10.0 / 3, -10.0 / 3, 10.0 / 3], [3, 1], FLOAT),
        helper.make_node("MatMul", ["means", "w"], ["l1_raw"]),  # [B, 1]
        const("bias", [-5.0], [], FLOAT),
        helper.make_node("Add", ["l1_raw", "bias"], ["l1"]),
        const("zero", [0.0], [], FLOAT),
        helper.make_node("Mul", ["l1", "zero"], ["l0"]),
        helper.make_node("Concat", ["l0", "l1"], ["logits"], axis=1),
    ]
    nodes = [n for n in nodes if n.output[0] != "axes"]
    out = helper.make_tensor_value_info("logits", FLOAT, ["batch_size", 2])
    save(helper.make_graph(nodes, "scene_magenta", [scene_input()], [out]), path)


def save_scene_logits(nodes, name, path):
    """Completes a scene classifier whose nodes leave class 1's logit per crop in "l1_flat" [B]:
    the logits are (0, l1)."""
    nodes = nodes + [
        const("col", [-1, 1]),
        helper.make_node("Reshape", ["l1_flat", "col"], ["l1"]),
        const("zero", [0.0], [], FLOAT),
        helper.make_node("Mul", ["l1", "zero"], ["l0"]),
        helper.make_node("Concat", ["l0", "l1"], ["logits"], axis=1),
    ]
    out = helper.make_tensor_value_info("logits", FLOAT, ["batch_size", 2])
    save(helper.make_graph(nodes, name, [scene_input()], [out]), path)


def scene_linear(path, scale):
    """Logits (0, scale * mean of the crop's values): a test sets the logits through the crop."""
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["mean"], axes=[1, 2, 3], keepdims=0),  # [B]
        const("scale", [scale], [], FLOAT),
        helper.make_node("Mul", ["mean", "scale"], ["l1_flat"]),
    ]
    save_scene_logits(nodes, "scene_linear", path)


def scene_magenta_share(path, gain=20.0, bias=0.25):
    """Logits (0, gain * (m - bias)), m the crop's mean magenta share r * b * (1 - g) in 0..1: unlike
    scene-magenta it also scores high on crops that are only partly magenta, such as the crops
    over the test pattern's magenta bar, which is narrower than any crop."""
    nodes = [
        const("half", [0.5], [], FLOAT),
        helper.make_node("Mul", ["pixel_values", "half"], ["halved"]),
        helper.make_node("Add", ["halved", "half"], ["v"]),  # 0..1
        const("idx_r", [0]), const("idx_g", [1]), const("idx_b", [2]),
        helper.make_node("Gather", ["v", "idx_r"], ["r"], axis=1),
        helper.make_node("Gather", ["v", "idx_g"], ["g"], axis=1),
        helper.make_node("Gather", ["v", "idx_b"], ["b"], axis=1),
        const("one", [1.0], [], FLOAT),
        helper.make_node("Sub", ["one", "g"], ["not_g"]),
        helper.make_node("Mul", ["r", "b"], ["rb"]),
        helper.make_node("Mul", ["rb", "not_g"], ["m"]),  # [B, 1, H, W]
        helper.make_node("ReduceMean", ["m"], ["share"], axes=[1, 2, 3], keepdims=0),  # [B]
        const("bias", [bias], [], FLOAT),
        helper.make_node("Sub", ["share", "bias"], ["above"]),
        const("gain", [gain], [], FLOAT),
        helper.make_node("Mul", ["above", "gain"], ["l1_flat"]),
    ]
    save_scene_logits(nodes, "scene_magenta_share", path)


# The shipped text models name their free dimensions "p2o.DynamicDimension.N"; other exports of
# the same models name them "DynamicDimension.N".
SHIPPED_DIM = "p2o.DynamicDimension.%d"
PLAIN_DIM = "DynamicDimension.%d"

# Class count of the recogniser dictionary embedded in the program.
REC_CLASSES = 6625


def reader_with_classes(path, classes, dim=SHIPPED_DIM):
    """Text-reader layout ([B, 3, 48, W] -> [B, 4, classes]) with a class count chosen by the test."""
    x = helper.make_tensor_value_info("x", FLOAT, [dim % 0, 3, 48, dim % 1])
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=[1, 2, 3], keepdims=1),  # [B, 1, 1, 1]
        const("shape3", [-1, 1, 1]),
        helper.make_node("Reshape", ["m", "shape3"], ["m3"]),
        const("target", [1, 4, classes]),
        helper.make_node("Expand", ["m3", "target"], ["probs"]),
    ]
    out = helper.make_tensor_value_info("probs", FLOAT, [dim % 0, 4, classes])
    save(helper.make_graph(nodes, "reader_with_classes", [x], [out]), path)


def text_detector(path, dim):
    """Text-detector layout: [N, 3, H, W] -> [N, 1, H, W], the sigmoid of each pixel's mean."""
    x = helper.make_tensor_value_info("x", FLOAT, [dim % 0, 3, dim % 1, dim % 2])
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=[1], keepdims=1),
        helper.make_node("Sigmoid", ["m"], ["probs"]),
    ]
    out = helper.make_tensor_value_info("probs", FLOAT, [dim % 0, 1, dim % 1, dim % 2])
    save(helper.make_graph(nodes, "text_detector", [x], [out]), path)


def no_input(path):
    """A valid model that declares no input."""
    nodes = [const("out", [1.0, 2.0], [2], FLOAT)]
    out = helper.make_tensor_value_info("out", FLOAT, [2])
    save(helper.make_graph(nodes, "no_input", [], [out]), path)


def int_output(path):
    """Detector layout in, but an int64 output."""
    nodes = [helper.make_node("Shape", ["images"], ["output0"])]
    out = helper.make_tensor_value_info("output0", INT64, [4])
    save(helper.make_graph(nodes, "int_output", [detector_input()], [out]), path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    j = os.path.join
    magenta_detector(j(root, "detector", "magenta.onnx"))
    # A models folder for the engine: both body-part detector files answer to magenta.
    magenta_detector(j(root, "engine", "320n.onnx"))
    magenta_detector(j(root, "engine", "640m.onnx"))
    # The larger variant far slower than a frame period; and one that cannot be loaded.
    magenta_detector(j(root, "engine-slow", "320n.onnx"))
    magenta_detector(j(root, "engine-slow", "640m.onnx"), slow=True)
    magenta_detector(j(root, "engine-broken", "320n.onnx"))
    os.makedirs(j(root, "engine-broken"), exist_ok=True)
    with open(j(root, "engine-broken", "640m.onnx"), "wb") as f:
        f.write(b"not a model")
    # The engine with the scene check: the magenta detectors and a scene classifier that answers
    # to the test pattern's magenta bar; and the same with a scene model that cannot be loaded.
    for name in ("engine-scene", "engine-scene-broken"):
        magenta_detector(j(root, name, "320n.onnx"))
        magenta_detector(j(root, name, "640m.onnx"))
    scene_magenta_share(j(root, "engine-scene", "nsfw-vit224.onnx"))
    with open(j(root, "engine-scene-broken", "nsfw-vit224.onnx"), "wb") as f:
        f.write(b"not a model")
    raw_detector(j(root, "detector", "raw-18.onnx"), [1, 22, -1])
    raw_detector(j(root, "detector", "raw-20.onnx"), [1, 24, -1])
    raw_detector(j(root, "detector", "raw-0.onnx"), [1, 4, -1])
    raw_detector(j(root, "detector", "raw-2d.onnx"), [22, -1])
    int_output(j(root, "detector", "int-output.onnx"))
    scene_magenta(j(root, "scene-magenta", "nsfw-vit224.onnx"))
    scene_linear(j(root, "scene-linear", "nsfw-vit224.onnx"), 20.0)
    scene_linear(j(root, "scene-huge", "nsfw-vit224.onnx"), 1.0e6)
    reader_with_classes(j(root, "rec-6624", "ocr-rec.onnx"), REC_CLASSES - 1)
    text_detector(j(root, "text-plain", "ocr-det.onnx"), PLAIN_DIM)
    reader_with_classes(j(root, "text-plain", "ocr-rec.onnx"), REC_CLASSES, PLAIN_DIM)
    no_input(j(root, "broken", "no-input.onnx"))
    os.makedirs(j(root, "broken"), exist_ok=True)
    with open(j(root, "broken", "garbage.onnx"), "wb") as f:
        f.write(b"this is not an onnx model\x00\x01\x02")
    open(j(root, "broken", "empty.onnx"), "wb").close()


if __name__ == "__main__":
    main()
