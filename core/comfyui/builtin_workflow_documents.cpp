/*
 * Holds the built-in ComfyUI workflow graphs as raw JSON texts and hands each one out as a parsed
 * document. load turns one StoredGraph value into its parsed graph, writing a long default
 * negative prompt into the empty text node of the two video graphs after parsing. storedGraph
 * calls load once for every index on its first call and keeps the results in a function-local
 * static array. Callers get const references into that shared array, so per-run changes must be
 * made on a copy. Nodes link to each other as [node id, output index] pairs, and the ids below are
 * those keys.
 */
#include "core/comfyui/builtin_workflow_documents.h"

#include <array>

namespace tavrin {

namespace {

// One node per line, in ComfyUI's API format. Inputs filled per run hold their stored values.

// Default text-to-image; output node "9". Request inputs hold their defaults.
constexpr char kTextToImage[] = R"json({
  "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "z-image", "images": ["43", 0]}, "_meta": {"title": "保存图像"}},
  "39": {"class_type": "CLIPLoader", "inputs": {"clip_name": "qwen_3_4b.safetensors", "type": "lumina2", "device": "default"}, "_meta": {"title": "加载CLIP"}},
  "40": {"class_type": "VAELoader", "inputs": {"vae_name": "ae.safetensors"}, "_meta": {"title": "加载VAE"}},
  "41": {"class_type": "EmptySD3LatentImage", "inputs": {"width": 720, "height": 1280, "batch_size": 1}, "_meta": {"title": "空Latent图像（SD3）"}},
  "42": {"class_type": "ConditioningZeroOut", "inputs": {"conditioning": ["45", 0]}, "_meta": {"title": "条件零化"}},
  "43": {"class_type": "VAEDecode", "inputs": {"samples": ["44", 0], "vae": ["40", 0]}, "_meta": {"title": "VAE解码"}},
  "44": {"class_type": "KSampler", "inputs": {"seed": 0, "steps": 9, "cfg": 1, "sampler_name": "res_multistep", "scheduler": "simple", "denoise": 1, "model": ["47", 0], "positive": ["45", 0], "negative": ["42", 0], "latent_image": ["41", 0]}, "_meta": {"title": "K采样器"}},
  "45": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["39", 0]}, "_meta": {"title": "CLIP文本编码"}},
  "46": {"class_type": "UNETLoader", "inputs": {"unet_name": "z_image_turbo_bf16.safetensors", "weight_dtype": "default"}, "_meta": {"title": "UNet加载器"}},
  "47": {"class_type": "ModelSamplingAuraFlow", "inputs": {"shift": 3, "model": ["48", 0]}, "_meta": {"title": "采样算法（AuraFlow）"}},
  "48": {"class_type": "LoraLoaderModelOnly", "inputs": {"lora_name": "pixel_art_style_z_image_turbo.safetensors", "strength_model": 1, "model": ["46", 0]}, "_meta": {"title": "LoRA加载器（仅模型）"}}
})json";

// Default image-to-image; output node "9". The output size follows the picture (node "89:88").
constexpr char kImageToImage[] = R"json({
  "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "Qwen_Edit_2511", "images": ["89:8", 0]}, "_meta": {"title": "保存图像"}},
  "50": {"class_type": "LoadImage", "inputs": {"image": "", "upload": "image"}, "_meta": {"title": "加载参考图"}},
  "435": {"class_type": "PrimitiveStringMultiline", "inputs": {"value": ""}, "_meta": {"title": "用户提示词"}},
  "89:61": {"class_type": "CLIPLoader", "inputs": {"clip_name": "qwen_2.5_vl_7b_fp8_scaled.safetensors", "type": "qwen_image", "device": "default"}, "_meta": {"title": "加载CLIP"}},
  "89:67": {"class_type": "ModelSamplingAuraFlow", "inputs": {"shift": 3.1, "model": ["89:74", 0]}, "_meta": {"title": "采样算法（AuraFlow）"}},
  "89:10": {"class_type": "VAELoader", "inputs": {"vae_name": "qwen_image_vae.safetensors"}, "_meta": {"title": "加载VAE"}},
  "89:12": {"class_type": "UNETLoader", "inputs": {"unet_name": "qwen_image_edit_2511_bf16.safetensors", "weight_dtype": "default"}, "_meta": {"title": "UNet加载器"}},
  "89:71": {"class_type": "FluxKontextMultiReferenceLatentMethod", "inputs": {"reference_latents_method": "index_timestep_zero", "conditioning": ["89:69", 0]}, "_meta": {"title": "FluxKontext多参考潜在方法"}},
  "89:70": {"class_type": "FluxKontextMultiReferenceLatentMethod", "inputs": {"reference_latents_method": "index_timestep_zero", "conditioning": ["89:68", 0]}, "_meta": {"title": "FluxKontext多参考潜在方法"}},
  "89:64": {"class_type": "CFGNorm", "inputs": {"strength": 1, "model": ["89:67", 0]}, "_meta": {"title": "CFG归一化"}},
  "89:69": {"class_type": "TextEncodeQwenImageEditPlus", "inputs": {"prompt": "", "clip": ["89:61", 0], "vae": ["89:10", 0], "image1": ["89:88", 0]}, "_meta": {"title": "TextEncodeQwenImageEditPlus (Negative)"}},
  "89:68": {"class_type": "TextEncodeQwenImageEditPlus", "inputs": {"prompt": ["435", 0], "clip": ["89:61", 0], "vae": ["89:10", 0], "image1": ["89:88", 0]}, "_meta": {"title": "TextEncodeQwenImageEditPlus (Positive)"}},
  "89:74": {"class_type": "LoraLoaderModelOnly", "inputs": {"lora_name": "Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors", "strength_model": 1, "model": ["89:12", 0]}, "_meta": {"title": "LoRA加载器（仅模型）"}},
  "89:8": {"class_type": "VAEDecode", "inputs": {"samples": ["89:65", 0], "vae": ["89:10", 0]}, "_meta": {"title": "VAE解码"}},
  "89:75": {"class_type": "VAEEncode", "inputs": {"pixels": ["89:88", 0], "vae": ["89:10", 0]}, "_meta": {"title": "VAE编码"}},
  "89:65": {"class_type": "KSampler", "inputs": {"seed": 0, "steps": 20, "cfg": 4, "sampler_name": "euler", "scheduler": "simple", "denoise": 1, "model": ["89:64", 0], "positive": ["89:70", 0], "negative": ["89:71", 0], "latent_image": ["89:75", 0]}, "_meta": {"title": "K采样器"}},
  "89:88": {"class_type": "FluxKontextImageScale", "inputs": {"image": ["50", 0]}, "_meta": {"title": "FluxKontextImageScale"}}
})json";

// Standard composition: scene in "78" (image 1), character layer in "436" (image 2); output "60".
constexpr char kStandardQwen[] = R"json({
  "60": {"class_type": "SaveImage", "inputs": {"filename_prefix": "ComfyUI", "images": ["433:8", 0]}, "_meta": {"title": "保存图像"}},
  "78": {"class_type": "LoadImage", "inputs": {"image": "scene_placeholder.png"}, "_meta": {"title": "加载图像"}},
  "435": {"class_type": "PrimitiveStringMultiline", "inputs": {"value": ""}, "_meta": {"title": "用户提示词"}},
  "436": {"class_type": "LoadImage", "inputs": {"image": "character_placeholder.png"}, "_meta": {"title": "加载图像"}},
  "433:37": {"class_type": "UNETLoader", "inputs": {"unet_name": "qwen_image_edit_2509_bf16.safetensors", "weight_dtype": "default"}, "_meta": {"title": "UNet加载器"}},
  "433:38": {"class_type": "CLIPLoader", "inputs": {"clip_name": "qwen_2.5_vl_7b_fp8_scaled.safetensors", "type": "qwen_image", "device": "default"}, "_meta": {"title": "加载CLIP"}},
  "433:39": {"class_type": "VAELoader", "inputs": {"vae_name": "qwen_image_vae.safetensors"}, "_meta": {"title": "加载VAE"}},
  "433:75": {"class_type": "CFGNorm", "inputs": {"strength": 1, "model": ["433:66", 0]}, "_meta": {"title": "CFG归一化"}},
  "433:110": {"class_type": "TextEncodeQwenImageEditPlus", "inputs": {"prompt": "", "clip": ["433:38", 0], "vae": ["433:39", 0], "image1": ["433:117", 0], "image2": ["436", 0]}, "_meta": {"title": "文本编码（QwenImageEditPlus）"}},
  "433:66": {"class_type": "ModelSamplingAuraFlow", "inputs": {"shift": 3, "model": ["433:89", 0]}, "_meta": {"title": "采样算法（AuraFlow）"}},
  "433:88": {"class_type": "VAEEncode", "inputs": {"pixels": ["433:117", 0], "vae": ["433:39", 0]}, "_meta": {"title": "VAE编码"}},
  "433:8": {"class_type": "VAEDecode", "inputs": {"samples": ["433:3", 0], "vae": ["433:39", 0]}, "_meta": {"title": "VAE解码"}},
  "433:89": {"class_type": "LoraLoaderModelOnly", "inputs": {"lora_name": "Qwen-Image-Edit-2509-Lightning-4steps-V1.0-bf16.safetensors", "strength_model": 1, "model": ["433:37", 0]}, "_meta": {"title": "LoRA加载器（仅模型）"}},
  "433:117": {"class_type": "FluxKontextImageScale", "inputs": {"image": ["78", 0]}, "_meta": {"title": "图像缩放为FluxKontext"}},
  "433:3": {"class_type": "KSampler", "inputs": {"seed": 0, "steps": 4, "cfg": 1, "sampler_name": "euler", "scheduler": "simple", "denoise": 1, "model": ["433:75", 0], "positive": ["433:111", 0], "negative": ["433:110", 0], "latent_image": ["433:88", 0]}, "_meta": {"title": "K采样器"}},
  "433:111": {"class_type": "TextEncodeQwenImageEditPlus", "inputs": {"prompt": ["435", 0], "clip": ["433:38", 0], "vae": ["433:39", 0], "image1": ["433:117", 0], "image2": ["436", 0]}, "_meta": {"title": "文本编码（QwenImageEditPlus）"}}
})json";

// LTX 2.0 from a start frame; output "75". Node "92:4" gets the default negative text on load.
constexpr char kLtxFirstFrame[] = R"json({
  "75": {"class_type": "SaveVideo", "inputs": {"filename_prefix": "video/LTX_2.0_i2v", "format": "auto", "codec": "auto", "video": ["92:97", 0]}, "_meta": {"title": "保存视频"}},
  "102": {"class_type": "ResizeImageMaskNode", "inputs": {"resize_type": "scale dimensions", "resize_type.width": 1280, "resize_type.height": 720, "resize_type.crop": "center", "scale_method": "lanczos", "input": ["106", 0]}, "_meta": {"title": "Resize Image/Mask"}},
  "106": {"class_type": "easy loadImageBase64", "inputs": {"base64_data": "", "image_output": "Preview", "save_prefix": "ComfyUI"}, "_meta": {"title": "加载图像（Base64）"}},
  "92:8": {"class_type": "KSamplerSelect", "inputs": {"sampler_name": "euler"}, "_meta": {"title": "K采样器选择"}},
  "92:9": {"class_type": "LTXVScheduler", "inputs": {"steps": 20, "max_shift": 2.05, "base_shift": 0.95, "stretch": true, "terminal": 0.1, "latent": ["92:56", 0]}, "_meta": {"title": "LTXV调度器"}},
  "92:60": {"class_type": "LTXAVTextEncoderLoader", "inputs": {"text_encoder": "gemma_3_12B_it.safetensors", "ckpt_name": "ltx-2-19b-dev-fp8.safetensors", "device": "default"}, "_meta": {"title": "LTXV Audio Text Encoder Loader"}},
  "92:66": {"class_type": "KSamplerSelect", "inputs": {"sampler_name": "gradient_estimation"}, "_meta": {"title": "K采样器选择"}},
  "92:73": {"class_type": "ManualSigmas", "inputs": {"sigmas": "0.909375, 0.725, 0.421875, 0.0"}, "_meta": {"title": "ManualSigmas"}},
  "92:76": {"class_type": "LatentUpscaleModelLoader", "inputs": {"model_name": "ltx-2-spatial-upscaler-x2-1.0.safetensors"}, "_meta": {"title": "Load Latent Upscale Model"}},
  "92:81": {"class_type": "LTXVCropGuides", "inputs": {"positive": ["92:22", 0], "negative": ["92:22", 1], "latent": ["92:80", 0]}, "_meta": {"title": "LTXV裁剪指导"}},
  "92:82": {"class_type": "CFGGuider", "inputs": {"cfg": 1, "model": ["92:68", 0], "positive": ["92:81", 0], "negative": ["92:81", 1]}, "_meta": {"title": "CFG引导器"}},
  "92:51": {"class_type": "LTXVEmptyLatentAudio", "inputs": {"frames_number": ["92:62", 0], "frame_rate": 25, "batch_size": 1, "audio_vae": ["92:48", 0]}, "_meta": {"title": "LTXV Empty Latent Audio"}},
  "92:22": {"class_type": "LTXVConditioning", "inputs": {"frame_rate": 25, "positive": ["92:3", 0], "negative": ["92:4", 0]}, "_meta": {"title": "LTXV条件"}},
  "92:4": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["92:60", 0]}, "_meta": {"title": "CLIP文本编码"}},
  "92:89": {"class_type": "EmptyImage", "inputs": {"width": ["92:105", 0], "height": ["92:105", 1], "batch_size": 1, "color": 0}, "_meta": {"title": "空图像"}},
  "92:41": {"class_type": "SamplerCustomAdvanced", "inputs": {"noise": ["92:11", 0], "guider": ["92:47", 0], "sampler": ["92:8", 0], "sigmas": ["92:9", 0], "latent_image": ["92:56", 0]}, "_meta": {"title": "自定义采样器（高级）"}},
  "92:67": {"class_type": "RandomNoise", "inputs": {"noise_seed": 0}, "_meta": {"title": "随机噪波"}},
  "92:11": {"class_type": "RandomNoise", "inputs": {"noise_seed": 10}, "_meta": {"title": "随机噪波"}},
  "92:3": {"class_type": "CLIPTextEncode", "inputs": {"text": "A young woman in a beige trench coat stands by a rain-streaked window at night and slowly turns her head toward the camera while city lights flicker behind her; soft cinematic lighting, shallow depth of field.", "clip": ["92:60", 0]}, "_meta": {"title": "CLIP文本编码"}},
  "92:97": {"class_type": "CreateVideo", "inputs": {"fps": 25, "images": ["92:95", 0], "audio": ["92:96", 0]}, "_meta": {"title": "创建视频"}},
  "92:80": {"class_type": "LTXVSeparateAVLatent", "inputs": {"av_latent": ["92:41", 0]}, "_meta": {"title": "LTXVSeparateAVLatent"}},
  "92:95": {"class_type": "VAEDecode", "inputs": {"samples": ["92:94", 0], "vae": ["92:1", 2]}, "_meta": {"title": "VAE解码"}},
  "92:94": {"class_type": "LTXVSeparateAVLatent", "inputs": {"av_latent": ["92:70", 1]}, "_meta": {"title": "LTXVSeparateAVLatent"}},
  "92:70": {"class_type": "SamplerCustomAdvanced", "inputs": {"noise": ["92:67", 0], "guider": ["92:82", 0], "sampler": ["92:66", 0], "sigmas": ["92:73", 0], "latent_image": ["92:83", 0]}, "_meta": {"title": "自定义采样器（高级）"}},
  "92:96": {"class_type": "LTXVAudioVAEDecode", "inputs": {"samples": ["92:94", 1], "audio_vae": ["92:48", 0]}, "_meta": {"title": "LTXV Audio VAE Decode"}},
  "92:48": {"class_type": "LTXVAudioVAELoader", "inputs": {"ckpt_name": "ltx-2-19b-dev-fp8.safetensors"}, "_meta": {"title": "LTXV Audio VAE Loader"}},
  "92:56": {"class_type": "LTXVConcatAVLatent", "inputs": {"video_latent": ["92:107", 0], "audio_latent": ["92:51", 0]}, "_meta": {"title": "LTXVConcatAVLatent"}},
  "92:84": {"class_type": "LTXVLatentUpsampler", "inputs": {"samples": ["92:81", 2], "upscale_model": ["92:76", 0], "vae": ["92:1", 2]}, "_meta": {"title": "spatial"}},
  "92:90": {"class_type": "ImageScaleBy", "inputs": {"upscale_method": "lanczos", "scale_by": 0.5, "image": ["92:89", 0]}, "_meta": {"title": "缩放图像（比例）"}},
  "92:62": {"class_type": "PrimitiveInt", "inputs": {"value": 121}, "_meta": {"title": "Length"}},
  "92:91": {"class_type": "GetImageSize", "inputs": {"image": ["92:90", 0]}, "_meta": {"title": "获取图像尺寸"}},
  "92:105": {"class_type": "GetImageSize", "inputs": {"image": ["102", 0]}, "_meta": {"title": "获取图像尺寸"}},
  "92:99": {"class_type": "LTXVPreprocess", "inputs": {"img_compression": 33, "image": ["92:106", 0]}, "_meta": {"title": "LTXV预处理"}},
  "92:43": {"class_type": "EmptyLTXVLatentVideo", "inputs": {"width": ["92:91", 0], "height": ["92:91", 1], "length": ["92:62", 0], "batch_size": 1}, "_meta": {"title": "空Latent视频（LTXV）"}},
  "92:107": {"class_type": "LTXVImgToVideoInplace", "inputs": {"strength": 1, "bypass": false, "vae": ["92:1", 2], "image": ["92:99", 0], "latent": ["92:43", 0]}, "_meta": {"title": "LTXVImgToVideoInplace"}},
  "92:83": {"class_type": "LTXVConcatAVLatent", "inputs": {"video_latent": ["92:108", 0], "audio_latent": ["92:80", 1]}, "_meta": {"title": "LTXVConcatAVLatent"}},
  "92:108": {"class_type": "LTXVImgToVideoInplace", "inputs": {"strength": 1, "bypass": false, "vae": ["92:1", 2], "image": ["92:99", 0], "latent": ["92:84", 0]}, "_meta": {"title": "LTXVImgToVideoInplace"}},
  "92:47": {"class_type": "CFGGuider", "inputs": {"cfg": 4, "model": ["92:1", 0], "positive": ["92:22", 0], "negative": ["92:22", 1]}, "_meta": {"title": "CFG引导器"}},
  "92:68": {"class_type": "LoraLoaderModelOnly", "inputs": {"lora_name": "ltx-2-19b-distilled-lora-384.safetensors", "strength_model": 1, "model": ["92:1", 0]}, "_meta": {"title": "LoRA加载器（仅模型）"}},
  "92:1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "ltx-2-19b-dev-fp8.safetensors"}, "_meta": {"title": "Checkpoint加载器（简易）"}},
  "92:106": {"class_type": "ResizeImagesByLongerEdge", "inputs": {"longer_edge": 1536, "images": ["102", 0]}, "_meta": {"title": "Resize Images by Longer Edge"}}
})json";

// Wan 2.2 between a start and an end frame; "74" saves, "43" is an unsaved preview. Node "3"
// gets the default negative text on load.
constexpr char kWanFirstLastFrame[] = R"json({
  "1": {"class_type": "PathchSageAttentionKJ", "inputs": {"sage_attention": "auto", "allow_compile": false, "model": ["85", 0]}, "_meta": {"title": "低噪声-Patch Sage Attention KJ"}},
  "2": {"class_type": "PathchSageAttentionKJ", "inputs": {"sage_attention": "auto", "allow_compile": false, "model": ["84", 0]}, "_meta": {"title": "高噪声-Patch Sage Attention KJ"}},
  "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["17", 0]}, "_meta": {"title": "CLIP文本编码"}},
  "8": {"class_type": "ModelPatchTorchSettings", "inputs": {"enable_fp16_accumulation": true, "model": ["2", 0]}, "_meta": {"title": "Model Patch Torch Settings"}},
  "9": {"class_type": "ModelPatchTorchSettings", "inputs": {"enable_fp16_accumulation": true, "model": ["1", 0]}, "_meta": {"title": "Model Patch Torch Settings"}},
  "17": {"class_type": "CLIPLoader", "inputs": {"clip_name": "umt5_xxl_fp16.safetensors", "type": "wan", "device": "cpu"}, "_meta": {"title": "加载CLIP"}},
  "28": {"class_type": "ModelSamplingSD3", "inputs": {"shift": 5.000000000000001, "model": ["8", 0]}, "_meta": {"title": "采样算法（SD3）"}},
  "38": {"class_type": "ModelSamplingSD3", "inputs": {"shift": 5.000000000000001, "model": ["9", 0]}, "_meta": {"title": "采样算法（SD3）"}},
  "43": {"class_type": "VHS_VideoCombine", "inputs": {"frame_rate": 16, "loop_count": 0, "filename_prefix": "2026-01-12/wan22_", "format": "video/h264-mp4", "pix_fmt": "yuv420p", "crf": 19, "save_metadata": true, "trim_to_audio": false, "pingpong": false, "save_output": false, "images": ["44", 0]}, "_meta": {"title": "Video Combine 🎥🅥🅗🅢"}},
  "44": {"class_type": "VAEDecode", "inputs": {"samples": ["80", 0], "vae": ["67", 0]}, "_meta": {"title": "VAE解码"}},
  "46": {"class_type": "INTConstant", "inputs": {"value": 6}, "_meta": {"title": "INT Constant"}},
  "47": {"class_type": "INTConstant", "inputs": {"value": 2}, "_meta": {"title": "INT Constant"}},
  "48": {"class_type": "RIFE VFI", "inputs": {"ckpt_name": "rife47.pth", "clear_cache_after_n_frames": 8, "multiplier": 2, "fast_mode": true, "ensemble": true, "scale_factor": 1, "frames": ["44", 0]}, "_meta": {"title": "RIFE VFI (recommend rife47 and rife49)"}},
  "53": {"class_type": "WanFirstLastFrameToVideo", "inputs": {"width": ["81", 1], "height": ["81", 2], "length": ["73", 0], "batch_size": 1, "positive": ["75", 0], "negative": ["3", 0], "vae": ["67", 0], "start_image": ["81", 0], "end_image": ["83", 0]}, "_meta": {"title": "WanFirstLastFrameToVideo"}},
  "59": {"class_type": "LayerUtility: ImageScaleByAspectRatio V2", "inputs": {"aspect_ratio": "original", "proportional_width": 1, "proportional_height": 1, "fit": "crop", "method": "lanczos", "round_to_multiple": "16", "scale_to_side": "longest", "scale_to_length": ["69", 0], "background_color": "#000000", "image": ["86", 0]}, "_meta": {"title": "图层工具：按宽高比缩放 V2"}},
  "60": {"class_type": "PreviewImage", "inputs": {"images": ["81", 0]}, "_meta": {"title": "预览图像"}},
  "61": {"class_type": "LayerUtility: ImageScaleByAspectRatio V2", "inputs": {"aspect_ratio": "original", "proportional_width": 1, "proportional_height": 1, "fit": "crop", "method": "lanczos", "round_to_multiple": "16", "scale_to_side": "longest", "scale_to_length": ["69", 0], "background_color": "#000000", "image": ["87", 0]}, "_meta": {"title": "图层工具：按宽高比缩放 V2"}},
  "62": {"class_type": "PreviewImage", "inputs": {"images": ["83", 0]}, "_meta": {"title": "预览图像"}},
  "67": {"class_type": "VAELoader", "inputs": {"vae_name": "Wan2.1_VAE.pth"}, "_meta": {"title": "加载VAE"}},
  "69": {"class_type": "Int", "inputs": {"Number": 1280}, "_meta": {"title": "Int"}},
  "73": {"class_type": "Int", "inputs": {"Number": 81}, "_meta": {"title": "Int"}},
  "74": {"class_type": "VHS_VideoCombine", "inputs": {"frame_rate": 32, "loop_count": 0, "filename_prefix": "Video/2026-01-12/060152", "format": "video/h264-mp4", "pix_fmt": "yuv420p", "crf": 15, "save_metadata": true, "trim_to_audio": false, "pingpong": false, "save_output": true, "images": ["48", 0]}, "_meta": {"title": "Video Combine 🎥🅥🅗🅢"}},
  "75": {"class_type": "CLIPTextEncode", "inputs": {"text": "黄昏的海边，一位身穿白衬衫的年轻男子迎着微风站立，头发轻轻飘动，他缓缓转身望向远方，镜头缓慢推进。", "clip": ["17", 0]}, "_meta": {"title": "CLIP文本编码"}},
  "79": {"class_type": "KSamplerAdvanced", "inputs": {"add_noise": "enable", "noise_seed": 201009667272079, "steps": ["46", 0], "cfg": 1, "sampler_name": "euler", "scheduler": "normal", "start_at_step": 0, "end_at_step": ["47", 0], "return_with_leftover_noise": "enable", "model": ["28", 0], "positive": ["53", 0], "negative": ["53", 1], "latent_image": ["53", 2]}, "_meta": {"title": "K采样器（高级）"}},
  "80": {"class_type": "KSamplerAdvanced", "inputs": {"add_noise": "disable", "noise_seed": 881911862364165, "steps": ["46", 0], "cfg": 1, "sampler_name": "euler", "scheduler": "normal", "start_at_step": ["47", 0], "end_at_step": 10000, "return_with_leftover_noise": "disable", "model": ["38", 0], "positive": ["53", 0], "negative": ["53", 1], "latent_image": ["79", 0]}, "_meta": {"title": "K采样器（高级）"}},
  "81": {"class_type": "ImageResizeKJv2", "inputs": {"width": ["59", 3], "height": ["59", 4], "upscale_method": "lanczos", "keep_proportion": "crop", "pad_color": "0, 0, 0", "crop_position": "center", "divisible_by": 32, "device": "cpu", "image": ["59", 0]}, "_meta": {"title": "Resize Image v2"}},
  "83": {"class_type": "ImageResizeKJv2", "inputs": {"width": ["61", 3], "height": ["61", 4], "upscale_method": "lanczos", "keep_proportion": "crop", "pad_color": "0, 0, 0", "crop_position": "center", "divisible_by": 32, "device": "cpu", "image": ["61", 0]}, "_meta": {"title": "Resize Image v2"}},
  "84": {"class_type": "UNETLoader", "inputs": {"unet_name": "Wan2.2_Remix_NSFW_i2v_14b_high_lighting_v2.0.safetensors", "weight_dtype": "fp8_e4m3fn"}, "_meta": {"title": "UNet加载器"}},
  "85": {"class_type": "UNETLoader", "inputs": {"unet_name": "Wan2.2_Remix_NSFW_i2v_14b_low_lighting_v2.0.safetensors", "weight_dtype": "default"}, "_meta": {"title": "UNet加载器"}},
  "86": {"class_type": "easy loadImageBase64", "inputs": {"base64_data": "", "image_output": "Preview", "save_prefix": "ComfyUI"}, "_meta": {"title": "加载首帧图像（Base64）"}},
  "87": {"class_type": "easy loadImageBase64", "inputs": {"base64_data": "", "image_output": "Preview", "save_prefix": "ComfyUI"}, "_meta": {"title": "加载尾帧图像（Base64）"}}
})json";

// IndexTTS speech; output "100". The emotion weights are added to node "47" per run.
constexpr char kSpeech[] = R"json({
  "26": {"class_type": "easy downloadIndexTTSAndLoadModel", "inputs": {"model": "IndexTTS-2", "download_from": "modelscope"}},
  "29": {"class_type": "LoadAudio", "inputs": {"audio": ""}},
  "47": {"class_type": "easy indexTTSEmotionVector", "inputs": {"reference_audio": ["29", 0], "preset": "", "use_preset": false, "voice_name": "main", "use_random": false, "strength": 1.22}},
  "27": {"class_type": "easy indexTTSGenerateSimple", "inputs": {"indextts_model": ["26", 0], "emotions": ["47", 0], "reference_audio": ["29", 0], "text": "", "specific_speaker": false, "seed": 0, "control_after_generate": "fixed", "unload_model": false}},
  "100": {"class_type": "SaveAudio", "inputs": {"audio": ["27", 0], "filename_prefix": "comfy_audio_gen"}},
  "10000": {"class_type": "easy cleanGpuUsed", "inputs": {"anything": ["27", 0]}, "_meta": {"title": "清理显存占用"}}
})json";

// Queued only to make the server free its GPU memory.
constexpr char kMemoryRelease[] = R"json({
  "0": {"class_type": "EmptyLatentImage", "inputs": {"width": 64, "height": 64, "batch_size": 1}, "_meta": {"title": "Dummy Input"}},
  "1": {"class_type": "easy cleanGpuUsed", "inputs": {"anything": ["0", 0]}, "_meta": {"title": "清理显存占用"}}
})json";

// Node "92:4" feeds the "negative" input of "92:22". Both guiders read that node: "92:47" directly
// and "92:82" through the crop node "92:81". The stored document leaves the node's text empty, so
// the negative conditioning gets this prompt only through load's assignment.
constexpr char kLtxDefaultNegative[] =
    "blurry, out of focus, overexposed, underexposed, low contrast, washed out colors,"
    " excessive noise, grainy texture, poor lighting, flickering, motion blur,"
    " distorted proportions, unnatural skin tones, deformed facial features,"
    " asymmetrical face, missing facial features, extra limbs, disfigured hands,"
    " wrong hand count, artifacts around text, unreadable text on shirt or hat,"
    " incorrect lettering on cap (“PNTR”), incorrect t-shirt slogan (“JUST DO IT”),"
    " missing microphone, misplaced microphone, inconsistent perspective, camera shake,"
    " incorrect depth of field, background too sharp, background clutter,"
    " distracting reflections, harsh shadows, inconsistent lighting direction, color banding,"
    " cartoonish rendering, 3D CGI look, unrealistic materials, uncanny valley effect,"
    " incorrect ethnicity, wrong gender, exaggerated expressions, smiling, laughing,"
    " exaggerated sadness, wrong gaze direction, eyes looking at camera, mismatched lip sync,"
    " silent or muted audio, distorted voice, robotic voice, echo, background noise,"
    " off-sync audio, missing sniff sounds, incorrect dialogue, added dialogue,"
    " repetitive speech, jittery movement, awkward pauses, incorrect timing,"
    " unnatural transitions, inconsistent framing, tilted camera, missing door or shelves,"
    " missing shallow depth of field, flat lighting, inconsistent tone,"
    " cinematic oversaturation, stylized filters, or AI artifacts.";

// Node "3" is the "negative" input of "53", whose outputs 0 and 1 both samplers, "79" and "80",
// take as positive and negative. Like the prompt above, it reaches the graph only through load's
// assignment after parsing.
constexpr char kWanDefaultNegative[] =
    "色调艳丽，过曝，静态，细节模糊不清，字幕，风格，作品，画作，画面，静止，整体发灰，"
    "最差质量，低质量，JPEG压缩残留，丑陋的，残缺的，多余的手指，画得不好的手部，"
    "画得不好的脸部，畸形的，毁容的，形态畸形的肢体，手指融合，静止不动的画面，杂乱的背景，"
    "三条腿，背景人很多，倒着走, censored, mosaic censoring, bar censor, pixelated, glowing,"
    " bloom, blurry, day, out of focus, low detail, bad anatomy, ugly, overexposed,"
    " underexposed, distorted face, extra limbs, cartoonish, 3d render artifacts,"
    " duplicate people, unnatural lighting, bad composition, missing shadows, low resolution,"
    " poorly textured, glitch, noise, grain, static, motionless, still frame,"
    " overall grayish, worst quality, low quality, JPEG compression artifacts, subtitles,"
    " stylized, artwork, painting, illustration, cluttered background,"
    " many people in background, three legs, walking backward, zoom out, zoom in,"
    " mouth speaking, moving mouth, talking, speaking, mute speaking, unnatural skin tone,"
    " discolored eyelid, red eyelids, red upper eyelids, no red eyeshadow, closed eyes,"
    " no wide-open innocent eyes, poorly drawn hands, extra fingers, fused fingers,"
    " poorly drawn face, deformed, disfigured, malformed limbs, thighs, fog, mist,"
    " voluminous eyelashes, blush,";

// Each call parses the text again and returns a fresh document, so storedGraph calls it only while
// building its cache. The two video cases patch one input after parsing.
json load(StoredGraph which) {
  // Every enumerator that the switch names returns from inside it.
  switch (which) {
    // "41" makes an empty 720×1280 latent, and "45" encodes the prompt, which is stored empty.
    // "42" zeroes that same conditioning for the negative side. "44" samples 9 steps at cfg 1 with
    // seed 0, using the model chain UNet "46" → LoRA "48" → "47". "43" decodes the result for "9".
    case StoredGraph::textToImage: return json::parse(kTextToImage);
    // The picture name in "50" is stored empty. "89:88" rescales the picture and feeds it to both
    // encoders as image1 and to "89:75", whose latent is the sampler's start. The prompt from
    // "435" reaches only the positive encoder "89:68". "89:69" keeps an empty prompt for the
    // negative side. "89:65" samples 20 steps at cfg 4 through the wrappers "89:70" and "89:71".
    case StoredGraph::imageToImage: return json::parse(kImageToImage);
    // The scene "78" is rescaled by "433:117" and used as image1 and, through "433:88", as the
    // starting latent. The character layer "436" goes to both encoders as image2 unscaled. Both
    // load nodes hold placeholder file names in the stored text. The prompt from "435" reaches
    // "433:111", the sampler's positive; "433:110", with an empty prompt, is the negative. "433:3"
    // samples 4 steps at cfg 1.
    case StoredGraph::standardQwen: return json::parse(kStandardQwen);
    // First pass: the frame from base64 node "106" is resized to 1280×720 with a center crop by
    // "102", capped at a longer edge of 1536 by "92:106", and preprocessed by "92:99". "92:107"
    // writes it into the video latent, whose size is "102"'s halved by "92:90". "92:56" joins that
    // latent with an empty audio latent of 121 frames ("92:62") at 25 per second, about 4.8
    // seconds, and "92:41" samples it with the cfg 4 guider "92:47".
    case StoredGraph::ltxFirstFrame: {
      // Second pass: "92:80" splits the first result and "92:84" upsamples its video part.
      // "92:108" writes the start frame in again, and "92:70" refines the result with the LoRA
      // model "92:68", cfg 1 and the four manual sigmas of "92:73". "92:95" and "92:96" decode
      // picture and sound, and "92:97" joins them at 25 frames per second for "75".
      json g = json::parse(kLtxFirstFrame);
      // g is the freshly parsed local document, so only the cached result carries the prompt; the
      // compiled-in text keeps its empty value.
      g["92:4"]["inputs"]["text"] = kLtxDefaultNegative;
      return g;
    }
    // "86" and "87" load the start and end frames from base64. "59" and "61" scale each so its
    // longest side is 1280 ("69"), rounded to a multiple of 16. "81" and "83" then resize them to
    // those nodes' outputs 3 and 4, divisible by 32. "53" builds 81 frames ("73") between them at
    // the size "81" reports.
    case StoredGraph::wanFirstLastFrame: {
      // Sampling is split across two models. Of 6 steps ("46"), "79" runs steps 0 to 2 ("47") on
      // the chain from "84" and keeps its leftover noise. "80" goes on from step 2 to the end,
      // since 10000 exceeds 6, on the chain from "85" without adding noise.
      json g = json::parse(kWanFirstLastFrame);
      // The frames decoded by "44" go to the preview "43" at 16 per second with save_output false.
      // Through "48", which interpolates with multiplier 2, they also go to "74", which saves at
      // 32 per second. "60" and "62" only preview the two resized frames.
      g["3"]["inputs"]["text"] = kWanDefaultNegative;
      return g;
    }
    // "29" loads the reference voice, stored empty, for both the emotion node "47" and the
    // generator "27", whose text is also stored empty. "100" saves the audio, and "10000" takes
    // the same output of "27" as its only input. Only "10000" carries a "_meta" title.
    case StoredGraph::speech: return json::parse(kSpeech);
    // The 64×64 empty latent "0" exists only to give "1" an input; nothing in this graph is saved.
    case StoredGraph::memoryRelease: return json::parse(kMemoryRelease);
  }
  // Reached only for a value the switch does not name, such as an integer cast past the last
  // enumerator. It yields an empty object without parsing anything.
  return json::object();
}

}  // namespace

// The returned reference points into a function-local static, so it stays valid for the rest of
// the program and is the same object on every call.
const json& storedGraph(StoredGraph which) {
  // Parsed once; the documents are compiled in, so a parse failure is a build mistake.
  static const std::array<json, kStoredGraphCount> graphs = [] {
    std::array<json, kStoredGraphCount> all;
    // Casting i to StoredGraph relies on the enumerators being numbered 0 up to kStoredGraphCount
    // - 1. Slot i holds the graph of the enumerator whose value is i, and any slot without an
    // enumerator gets load's empty object.
    for (size_t i = 0; i < all.size(); ++i) all[i] = load(static_cast<StoredGraph>(i));
    return all;
  }();
  // at() throws std::out_of_range for a value at or past kStoredGraphCount instead of reading
  // outside the array.
  return graphs.at(static_cast<size_t>(which));
}

}  // namespace tavrin
